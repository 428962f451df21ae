#include "app/pages/page_keys.h"

#include <algorithm>
#include <string>

#include "app/pages/pages.h"
#include "ui/host.h"

namespace app {

namespace {

// The frame shows the page that was under the message just closed.
bool messageClosed = false;

// Where the last job started: the page left for the busy page or a message, and what had the
// keyboard on it then.
std::string jobPage;
const void* jobHolder = nullptr;

bool jobShown(const std::string& page) { return page == "busy" || page == "error"; }

}  // namespace

void fieldKeys(const ui::Context& gtx, ui::Clickable& button, std::initializer_list<const ui::Editor*> fields) {
  if (!gtx.host) return;
  if (messageClosed) {
    auto empty = std::find_if(fields.begin(), fields.end(), [](const ui::Editor* e) { return e->text().empty(); });
    if (empty != fields.end()) gtx.host->focus().request(*empty);
  }
  if (!gtx.pressed(ui::Key::Return)) return;
  const void* holder = gtx.host->focus().current();
  if (std::find(fields.begin(), fields.end(), holder) != fields.end()) button.click();
}

void keyboardFollowsPage(const ui::Context& gtx, const std::string& page) {
  static std::string last;
  messageClosed = false;
  if (page == last) return;
  ui::Focus* focus = gtx.host ? &gtx.host->focus() : nullptr;
  if (jobShown(page) && !jobShown(last)) {
    jobPage = last;
    jobHolder = focus ? focus->current() : nullptr;
  }
  messageClosed = last == "error";
  last = page;
  if (!focus) return;
  // Back from a message on the page its job started from: what had the keyboard then has it
  // again (a field with its text selected); when nothing had it, nothing has it.
  if (messageClosed && page == jobPage) {
    if (jobHolder) focus->request(jobHolder, true);
    return;
  }
  focus->request(nullptr);
}

namespace {

// The tallest named page at width w, with no limit on the height: lists and other flexible
// items then take no room.
int tallestPage(const ui::Context& gtx, int w) {
  int tallest = 0;
  ui::Context m = gtx.measure().withConstraints(ui::Constraints::loose({w, ui::kUnbounded}));
  for (const auto& [name, page] : pageTable()) tallest = std::max(tallest, page.layout(m).size.h);
  return tallest;
}

}  // namespace

ui::Size pagesMinimumSize(const ui::Context& gtx, ui::Size initialDp, ui::Size room) {
  const int initialW = std::min(gtx.dp(float(initialDp.w)), room.w);
  const int initialH = std::min(gtx.dp(float(initialDp.h)), room.h);
  const int step = std::max(gtx.dp(10), 1);
  int w = initialW / 2;
  int h = tallestPage(gtx, w);
  while (h > initialH && w < initialW) {
    w = std::min(w + step, initialW);
    h = tallestPage(gtx, w);
  }
  return {w, h};
}

}  // namespace app
