#include "app/store_licence.h"

#include "app/frame_request.h"
#include "app/page_state.h"

namespace app {

bool purchaseOrGoToLogin(appstore::AppStore& store, const appstore::Account& account, const appstore::App& app) {
  if (store.Purchase({.Account = account, .App = app})) return true;
  withState([](PageState& s) {
    s.busy = false;
    s.currentPage = page::kLogin;
  });
  requestFrame();
  return false;
}

}  // namespace app
