/*
 * Runs the sign-in page in a form that stores the account token in an encrypted file by itself.
 * The action turns Return in the code field, or a click of the button, into the sign-in job, and
 * turns the back button into a switch to the send-code page. The job sends the code, seals the
 * returned token with the machine id and the token label from settings, and writes it to the token
 * file. It then looks up the user and moves to the account page, clearing busy and requesting a
 * frame itself rather than calling finishJob.
 */
#include "app/common.h"
#include "app/page_keys.h"
#include "app/pages.h"
#include "app/skeleton.h"
#include "app/texts.h"
#include "app/token_file.h"
#include "pkg/util/settings.h"
#include "token/token.h"

namespace app {

void signinAction(const ui::Context& gtx) {
  returnPresses(gtx, widgets.signin, {&widgets.signinCode});
  while (widgets.signin.clicked()) startJob(signinJob);
  while (widgets.signinBar.navigationClicked()) {
    // The page is set directly in the state, and the frame request that follows makes the window
    // draw the new page.
    withState([](PageState& s) { s.currentPage = "signinsendcode"; });
    requestFrame();
  }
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
  std::string codeToken = withState([](const PageState& s) { return s.codeToken; });
  // The client exists: the send-code job that led here made it.
  if (auto st = ensureKespClient(); !st) return finishJob(st.error());
  pb::KespSigninI request;
  request.CodeToken = codeToken;
  request.Email = widgets.signinEmail.text();
  request.Code = code;
  request.OS = "darwin";
  auto reply = kespClient->KespSignin(nullptr, request);
  if (!reply) return finishJob(reply.error());
  const std::string& accountToken = reply->Token_;

  // If reading the id, sealing, finding the path or writing fails, the job ends with that error
  // before the user lookup, and no token file is written.
  auto id = readMachineId();
  if (!id) return finishJob(id.error());
  // Encrypt takes this machine's id and the label from settings together with the token, so the
  // same two values are needed to read the file back.
  auto sealed = token::Encrypt(*id, settings::current().tokenLabel, accountToken);
  if (!sealed) return finishJob(sealed.error());
  auto path = tokenFilePath(*dependencies.OS);
  if (!path) return finishJob(path.error());
  if (auto st = writeTokenFile(*dependencies.OS, *path, *sealed); !st) return finishJob(st.error());

  pb::Token lookup;
  lookup.Token_ = accountToken;
  auto user = kespClient->KespGetAuth(nullptr, lookup);
  if (!user) return finishJob(user.error());
  // One update sets the user, the token and the account page and also clears busy; the frame is
  // requested only after the state holds all of them.
  withState([&](PageState& s) {
    // The whole reply is stored as currentUser, not only its ID and email.
    s.currentUser = *user;
    s.accountToken = accountToken;
    s.busy = false;
    s.currentPage = "account";
  });
  requestFrame();
}

}  // namespace app
