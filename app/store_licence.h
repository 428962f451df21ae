// The licence rule of the store pages' jobs: a store call whose answer is that the app's
// licence is required is made once more after the app is bought; when buying fails, the job
// ends on the Apple login page (no message), where the user can sign in to the store again.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "app/jobs.h"
#include "pkg/appstore/appstore.h"

namespace app {

// Buys app for account (job worker). When that fails the job ends on the Apple login page and
// the answer is false.
bool purchaseOrGoToLogin(appstore::AppStore& store, const appstore::Account& account, const appstore::App& app);

// call()'s value, with the licence rule above; nothing once the job has ended: on the Apple
// login page when buying failed, else with the error of the last call.
template <class Call>
auto callBuyingLicence(appstore::AppStore& store, const appstore::Account& account, const appstore::App& app,
                       Call&& call) -> std::optional<typename std::invoke_result_t<Call&>::value_type> {
  auto out = call();
  if (!out && util::is(out.error(), appstore::ErrLicenseIsRequired)) {
    if (!purchaseOrGoToLogin(store, account, app)) return std::nullopt;
    out = call();
  }
  if (!out) {
    finishJob(out.error());
    return std::nullopt;
  }
  return std::move(*out);
}

}  // namespace app
