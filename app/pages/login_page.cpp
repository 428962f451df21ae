/*
 * Collects the Apple ID email, password and keychain passphrase and starts the login job. Return
 * in any of the three fields presses the login button, and the back arrow returns to the account
 * page. The job stops with a reminder when a field is empty and stores the passphrase before
 * logging in. It then goes to the search page, or to the auth code page when a code is required.
 */
#include "app/dependencies.h"
#include "app/jobs.h"
#include "app/page_state.h"
#include "app/pages/page_keys.h"
#include "app/pages/pages.h"
#include "app/pages/skeleton.h"
#include "app/pages/widgets.h"
#include "app/startup.h"
#include "app/texts.h"
#include "pkg/appstore/appstore.h"

namespace app {

void loginAction(const ui::Context& gtx) {
  fieldKeys(gtx, widgets.login, {&widgets.loginEmail, &widgets.loginPassword, &widgets.loginPassphrase});
  while (widgets.login.clicked()) startJob(loginJob);
  while (widgets.loginBar.navigationClicked()) goTo(page::kAccount);
}

ui::Dimensions loginPage(const ui::Context& gtx) {
  return titledPage(gtx, widgets.loginBar, tr(texts::kLoginTitle), true,
                    {
                        item(fieldItem(widgets.loginEmail, tr(texts::kAppleEmailHint))),
                        gap(),
                        item(fieldItem(widgets.loginPassword, tr(texts::kApplePasswordHint))),
                        gap(),
                        item(fieldItem(widgets.loginPassphrase, tr(texts::kPassphraseHint))),
                        gap(),
                        item(noteItem(tr(texts::kPassphraseNote))),
                        gap(),
                        item(buttonItem(widgets.login, tr(texts::kLogin))),
                        gap(),
                        item(noteItem(tr(texts::kLoginFootNote))),
                    });
}

void loginJob() {
  std::string email = widgets.loginEmail.text();
  std::string password = widgets.loginPassword.text();
  std::string passphrase = widgets.loginPassphrase.text();
  if (email.empty() || password.empty() || passphrase.empty()) return finishJob(tr(texts::kForgotSomething));
  // The credentials store's file backend unlocks its items with this passphrase (the other
  // backends never ask for it).
  keychainPassphrase().set(passphrase);
  // An empty AuthCode makes this the first attempt; authCodeJob repeats the login with the code.
  auto out = dependencies.AppStore->Login({.Email = email, .Password = password, .AuthCode = ""});
  // ErrAuthCodeIsRequired is not treated as a failure here; any other error ends the job with its
  // message and no page change.
  if (!out && !util::is(out.error(), appstore::ErrAuthCodeIsRequired)) return finishJob(out.error());
  // out is captured by reference, which holds because finishJob runs the lambda before this
  // function returns.
  finishJob([&](PageState& s) { s.currentPage = out ? page::kSearch : page::kAuthCode; });
}

}  // namespace app
