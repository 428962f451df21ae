/*
 * Buys the app; when buying fails, ends the job on the login page and returns false.
 */
#include "app/store_licence.h"

#include "app/page_state.h"

namespace app {

bool purchaseOrGoToLogin(appstore::AppStore& store, const appstore::Account& account, const appstore::App& app) {
  if (store.Purchase({.Account = account, .App = app})) return true;
  finishJob([](PageState& s) { s.currentPage = page::kLogin; });
  return false;
}

}  // namespace app
