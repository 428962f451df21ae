/*
 * Shows the email field, the get-code button and a note, and sends the sign-in code request as a
 * job. Each pending click of the button starts sendCodeJob. The job reads the email, makes sure
 * the backend client exists and sends the request. On success it stores the reply's token in the
 * page state and switches to the sign-in page; any failure ends the job with its error as the
 * message.
 */
#include "app/backend.h"
#include "app/dependencies.h"
#include "app/jobs.h"
#include "app/page_keys.h"
#include "app/page_state.h"
#include "app/pages.h"
#include "app/skeleton.h"
#include "app/texts.h"
#include "app/widgets.h"

namespace app {

void signinsendcodeAction(const ui::Context& gtx) {
  fieldKeys(gtx, widgets.getCode, {&widgets.signinEmail});
  while (widgets.getCode.clicked()) startJob(sendCodeJob);
}

ui::Dimensions signinsendcodePage(const ui::Context& gtx) {
  return titledPage(gtx, widgets.signinsendcodeBar, tr(texts::kSigninSendCodeTitle), false,
                    {
                        item(fieldItem(widgets.signinEmail, tr(texts::kEmailHint))),
                        gap(),
                        item(buttonItem(widgets.getCode, tr(texts::kGetCode))),
                        gap(),
                        item(noteItem(tr(texts::kSigninNote))),
                    });
}

void sendCodeJob() {
  std::string email = widgets.signinEmail.text();
  // An empty email ends the job with a prompt text before any client is made or any request is
  // sent.
  if (email.empty()) return finishJob(tr(texts::kForgotSomething));
  if (auto st = ensureKespClient(); !st) return finishJob(st.error());
  pb::KespSigninSendCodeI request;
  request.Email = email;
  request.Device = "darwin";
  auto reply = kespClient->KespSigninSendCode(nullptr, request);
  if (!reply) return finishJob(reply.error());
  finishJob([&](PageState& s) {
    s.codeToken = reply->Token_;
    // A new code: the code page opens with an empty field, for it alone.
    widgets.signinCode.setText("");
    s.currentPage = page::kSignin;
  });
}

}  // namespace app
