// What the test build reports on standard error besides widget rectangles: the page that
// shows ("busy", "error", "none" or the page name) and the message page's text.
#pragma once

#include <string>

namespace app {

struct ShownPage {
  std::string page;
  std::string message;  // the message page's text; empty on other pages
  friend bool operator==(const ShownPage&, const ShownPage&) = default;
};

// The probe lines for a change from before to now ("" when nothing changed):
// "probe page=<name>\n" when the page changed, "probe message=<text>\n" (line breaks
// written as \n) whenever the message page shows a text it did not show before.
std::string probeLines(const ShownPage& before, const ShownPage& now);

}  // namespace app
