/*
 * Shows the current error text with a Got button; clearing errorText under the lock is what closes
 * the message.
 */
#include "app/frame_request.h"
#include "app/page_state.h"
#include "app/pages/pages.h"
#include "app/pages/skeleton.h"
#include "app/pages/widgets.h"
#include "app/texts.h"

namespace app {

void errorAction(const ui::Context& gtx) {
  // Return and Escape answer the message as "Got" does.
  if (gtx.pressed(ui::Key::Return) || gtx.pressed(ui::Key::Escape)) widgets.got.click();
  // After the text is cleared, the frame request lets the page under the message show without
  // waiting for other input.
  while (widgets.got.clicked()) {
    withState([](PageState& s) { s.errorText.clear(); });
    requestFrame();
  }
}

ui::Dimensions errorPage(const ui::Context& gtx) {
  return plainPage(gtx, {
                            item(labelItem(frameState().errorText, true)),
                            gap(),
                            item(buttonItem(widgets.got, tr(texts::kGot))),
                        });
}

}  // namespace app
