/*
 * Runs the sign-in page, where the code is entered: Return in the code field or the button starts
 * the sign-in job, and the back button goes to the send-code page. The job sends the code with the
 * email field's text and the code token saved by the send-code step, keeps the returned account
 * token with keepAccountToken, then looks up the user with that token and moves to the account
 * page.
 */
#include "app/account_token.h"
#include "app/backend.h"
#include "app/dependencies.h"
#include "app/jobs.h"
#include "app/page_state.h"
#include "app/pages/page_keys.h"
#include "app/pages/pages.h"
#include "app/pages/skeleton.h"
#include "app/pages/widgets.h"
#include "app/texts.h"

namespace app {

void signinAction(const ui::Context& gtx) {
  fieldKeys(gtx, widgets.signin, {&widgets.signinCode});
  while (widgets.signin.clicked()) startJob(signinJob);
  while (widgets.signinBar.navigationClicked()) goTo(page::kSigninSendCode);
}

ui::Dimensions signinPage(const ui::Context& gtx) {
  return titledPage(gtx, widgets.signinBar, tr(texts::kSigninTitle), true,
                    {
                        item(fieldItem(widgets.signinCode, tr(texts::kCodeHint))),
                        gap(),
                        item(buttonItem(widgets.signin, tr(texts::kSignin))),
                    });
}

void signinJob() {
  std::string code = widgets.signinCode.text();
  if (code.empty()) return finishJob(tr(texts::kForgotSomething));
  // The code token is copied out of the page state, so the network calls below work on a local
  // value.
  std::string codeToken = withState([](const PageState& s) { return s.codeToken; });
  // The client exists: the send-code job that led here made it.
  if (auto st = ensureKespClient(); !st) return finishJob(st.error());
  pb::KespSigninI request;
  request.CodeToken = codeToken;
  request.Email = widgets.signinEmail.text();
  request.Code = code;
  // The OS is always sent as the fixed string "darwin".
  request.OS = "darwin";
  auto reply = kespClient->KespSignin(nullptr, request);
  if (!reply) return finishJob(reply.error());
  const std::string& accountToken = reply->Token_;
  // The token is kept before the user lookup, so a lookup that fails afterwards still leaves it
  // kept.
  if (auto st = keepAccountToken(accountToken); !st) return finishJob(st.error());

  pb::Token lookup;
  lookup.Token_ = accountToken;
  auto user = kespClient->KespGetAuth(nullptr, lookup);
  if (!user) return finishJob(user.error());
  // The user, the token and the page change in one update, so no frame shows the account page
  // without its user.
  finishJob([&](PageState& s) {
    s.currentUser = {user->ID, user->Email};
    s.accountToken = accountToken;
    s.currentPage = page::kAccount;
  });
}

}  // namespace app
