/*
 * Asks for the Apple auth code and repeats the login with it. Return in the code field presses the
 * login button. The job reads the field texts when it runs and ends with a reminder when the code
 * is empty. Once the login succeeds it moves to the search page.
 */
#include "app/dependencies.h"
#include "app/jobs.h"
#include "app/page_state.h"
#include "app/pages/page_keys.h"
#include "app/pages/pages.h"
#include "app/pages/skeleton.h"
#include "app/pages/widgets.h"
#include "app/texts.h"
#include "pkg/appstore/appstore.h"

namespace app {

void authcodeAction(const ui::Context& gtx) {
  fieldKeys(gtx, widgets.authLogin, {&widgets.authCode});
  while (widgets.authLogin.clicked()) startJob(authCodeJob);
  while (widgets.authcodeBar.navigationClicked()) goTo(page::kLogin);
}

ui::Dimensions authcodePage(const ui::Context& gtx) {
  return titledPage(gtx, widgets.authcodeBar, tr(texts::kAuthCodeTitle), true,
                    {
                        item(fieldItem(widgets.authCode, tr(texts::kAuthCodeHint))),
                        gap(),
                        item(buttonItem(widgets.authLogin, tr(texts::kLogin))),
                        gap(),
                        item(noteItem(tr(texts::kAuthCodeNote))),
                    });
}

void authCodeJob() {
  std::string code = widgets.authCode.text();
  if (code.empty()) return finishJob(tr(texts::kForgotSomething));
  // Email and password come from the login page's fields, which still hold what the first login
  // attempt used.
  auto out = dependencies.AppStore->Login(
      {.Email = widgets.loginEmail.text(), .Password = widgets.loginPassword.text(), .AuthCode = code});
  if (!out) return finishJob(out.error());
  finishJob([](PageState& s) { s.currentPage = page::kSearch; });
}

}  // namespace app
