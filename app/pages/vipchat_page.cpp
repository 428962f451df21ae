/*
 * Runs the VIP chat page, a list of steps for joining the chat with two copy rows. The action
 * opens the chat's web page through a job, copies either the fixed chat identifier and key or the
 * current chat token to the clipboard, and goes back to the account page. The layout shows the
 * steps as labels, with the open button beside the first step; the fifth and eighth steps are copy
 * rows that end with the value their button copies. The job that opens the page writes a late
 * failure of the opener straight into the page state.
 */
#include "app/frame_request.h"
#include "app/jobs.h"
#include "app/page_state.h"
#include "app/pages/page_items.h"
#include "app/pages/pages.h"
#include "app/pages/skeleton.h"
#include "app/pages/widgets.h"
#include "app/settings.h"
#include "app/texts.h"
#include "app/url_opener.h"

namespace app {

// Step 5 shows this same constant and copy1 copies it, so the text on screen and the copied value
// cannot differ.
const char* const kChatIdAndKey = "5d0a9c1e-7b42-4e6f-a813-0c9d2f6b4e17:e84f1b26-3c9a-47d5-b0e2-9f6a1d3c5b80";

void vipchatAction(const ui::Context& gtx) {
  while (widgets.quelt.clicked()) startJob(chatPageJob);
  // Clipboard writes are plain UTF-8 text ("text/plain; charset=utf-8"), the whole value.
  while (widgets.copy1.clicked()) gtx.writeClipboard(kChatIdAndKey);
  while (widgets.copy2.clicked()) gtx.writeClipboard(frameState().vipChatToken);
  while (widgets.vipchatBar.navigationClicked()) goTo(page::kAccount);
}

namespace {

// A step with its value and a "Copy" button, across the full width, centred vertically.
ui::FlexChild copyRow(std::string text, ui::Clickable& copy) {
  // text is moved into the lambda, which outlives this call; copy is held by reference because the
  // widgets live for the whole process.
  return item(fullWidth([text = std::move(text), &copy](const ui::Context& g) {
    ui::Flex row{ui::Axis::Horizontal, ui::Spacing::End, ui::Alignment::Middle};
    // The label is flexed to take the width that the button leaves, while the button keeps its
    // natural size at the right end.
    return row.layout(g, {flexItem(cutLabelItem(text)), item(buttonItem(copy, tr(texts::kCopy)))});
  }));
}

}  // namespace

ui::Dimensions vipchatPage(const ui::Context& gtx) {
  // A reference into the frame's state, used only while this layout runs.
  const std::string& chatToken = frameState().vipChatToken;
  return titledPage(gtx, widgets.vipchatBar, tr(texts::kVipChat), true,
                    {
                        item(fullWidth([](const ui::Context& g) {
                          // Spacing::Between sends the step's label to the left edge and the open
                          // button to the right edge.
                          ui::Flex row{ui::Axis::Horizontal, ui::Spacing::Between, ui::Alignment::Start};
                          return row.layout(g, {item(labelItem(tr(texts::kChatStep1))),
                                                item(buttonItem(widgets.quelt, tr(texts::kQuelt)))});
                        })),
                        item(labelItem(tr(texts::kChatStep2))),
                        gap(15),
                        item(labelItem(tr(texts::kChatStep3))),
                        gap(15),
                        item(labelItem(tr(texts::kChatStep4))),
                        gap(5),
                        copyRow(tr(texts::kChatStep5) + kChatIdAndKey, widgets.copy1),
                        gap(5),
                        item(labelItem(tr(texts::kChatStep6))),
                        gap(15),
                        item(labelItem(tr(texts::kChatStep7))),
                        gap(15),
                        copyRow(tr(texts::kChatStep8) + chatToken, widgets.copy2),
                    });
}

void chatPageJob() {
  // The job ends once the opener runs; a failure of the opener that comes later still shows.
  auto st = openURL(settings::current().chatPageUrl, [](const util::Error& err) {
    withState([&](PageState& s) { s.errorText = err.text(); });
    requestFrame();
  });
  // Either way the job ends here; a failure reported later comes only through the callback.
  if (st) return finishJob();
  finishJob(st.error());
}

}  // namespace app
