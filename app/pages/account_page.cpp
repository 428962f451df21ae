/*
 * Draws the signed-in account page and runs its VIP chat job. The action turns clicks into either
 * a queued vipChatJob or a move to the login page. The job reads the account token, asks
 * kespClient for a VIP chat token, and publishes that token together with the switch to the VIP
 * chat page in one update.
 */
#include "app/backend.h"
#include "app/dependencies.h"
#include "app/jobs.h"
#include "app/page_state.h"
#include "app/pages/page_items.h"
#include "app/pages/pages.h"
#include "app/pages/skeleton.h"
#include "app/pages/widgets.h"
#include "app/texts.h"

namespace app {

void accountAction(const ui::Context& gtx) {
  while (widgets.vipChat.clicked()) startJob(vipChatJob);
  while (widgets.start.clicked()) goTo(page::kLogin);
}

ui::Dimensions accountPage(const ui::Context& gtx) {
  // No navigation button, so the bar keeps no state: a fresh one every frame.
  ui::AppBar bar;
  return titledPage(gtx, bar, tr(texts::kAccountTitle), false,
                    {
                        item(labelItem(frameState().currentUser.Email, true)),
                        gap(15),
                        item(buttonItem(widgets.vipChat, tr(texts::kVipChat))),
                        gap(),
                        item(buttonItem(widgets.start, tr(texts::kStart))),
                    },
                    {item(versionLabelItem(tr(texts::kVersionLabel)))});
}

void vipChatJob() {
  // Copied under the lock, so the network call below runs without holding it.
  std::string accountToken = withState([](const PageState& s) { return s.accountToken; });
  // Every early return ends the job through finishJob, so busy is cleared and the error shows.
  if (auto st = ensureKespClient(); !st) return finishJob(st.error());
  pb::Token request;
  request.Token_ = accountToken;
  auto reply = kespClient->KespGetVIPChatToken(nullptr, request);
  if (!reply) return finishJob(reply.error());
  finishJob([&](PageState& s) {
    s.vipChatToken = reply->Token_;
    s.currentPage = page::kVipChat;
  });
}

}  // namespace app
