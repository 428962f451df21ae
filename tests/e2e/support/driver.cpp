/*
 * Turns every step into an AssertionResult: either success, or a failure whose message lists the
 * application's standard-error lines without the per-widget ones. Pages and widgets come from the
 * Probe, while clicks, typing and captures go to the AppWindow that the Application finds on first
 * use. Until that window shows, each window step fails with "no window". Steps build on one
 * another: click finds the widget first, and clickTo marks the log before clicking.
 */
#include "tests/e2e/support/driver.h"

#include <thread>

namespace e2e {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

AssertionResult Driver::fail(const std::string& what) const {
  // The probe lines (without the many widget lines) say where the application was.
  std::string seen;
  for (const auto& l : app_.probe().log().lines())
    if (l.text.rfind("probe widget=", 0) != 0) seen += "  " + l.text + "\n";
  return AssertionFailure() << what << "\nthe application's standard error so far (widget lines left out):\n" << seen;
}

const AppWindow* Driver::window() { return app_.window(); }

AssertionResult Driver::waitPage(const std::string& page, size_t from) {
  if (app_.probe().waitPage(page, from)) return AssertionSuccess();
  return fail("the page \"" + page + "\" did not show");
}

AssertionResult Driver::widget(const std::string& page, const std::string& name, Rect* rect) {
  auto r = app_.probe().waitWidget(page, name);
  if (!r) return fail("no widget \"" + name + "\" on the page \"" + page + "\"");
  *rect = *r;
  return AssertionSuccess();
}

AssertionResult Driver::click(const std::string& page, const std::string& name) {
  Rect r;
  // The widget's own failure is returned unchanged, so its message is not wrapped a second time.
  if (auto found = widget(page, name, &r); !found) return found;
  const AppWindow* w = window();
  if (!w) return fail("no window");
  if (!w->click(r)) return fail("xdotool could not click \"" + name + "\"");
  return AssertionSuccess();
}

AssertionResult Driver::clickTo(const std::string& page, const std::string& name, const std::string& next) {
  // Marking the log before the click keeps an earlier line for next from satisfying the wait.
  size_t from = mark();
  if (auto clicked = click(page, name); !clicked) return clicked;
  return waitPage(next, from);
}

AssertionResult Driver::typeInto(const std::string& page, const std::string& name, const std::string& text) {
  if (auto clicked = click(page, name); !clicked) return clicked;
  return type(text);
}

AssertionResult Driver::type(const std::string& text) {
  const AppWindow* w = window();
  if (!w) return fail("no window");
  if (!w->type(text)) return fail("xdotool could not type \"" + text + "\"");
  return AssertionSuccess();
}

AssertionResult Driver::keys(const std::string& names) {
  const AppWindow* w = window();
  if (!w) return fail("no window");
  if (!w->keys(names)) return fail("xdotool could not press " + names);
  return AssertionSuccess();
}

AssertionResult Driver::waitClipboard(const std::string& text) {
  const AppWindow* w = window();
  if (!w) return fail("no window");
  // Polls every 100 ms until kProbeTimeout and keeps the last value for the message ("nothing"
  // when no client ever owned the clipboard).
  auto deadline = Clock::now() + kProbeTimeout;
  std::optional<std::string> last;
  while (Clock::now() < deadline) {
    last = w->clipboard();
    if (last == text) return AssertionSuccess();
    std::this_thread::sleep_for(milliseconds(100));
  }
  return fail("the clipboard holds " + (last ? "\"" + *last + "\"" : std::string("nothing")) + ", not \"" + text +
              "\"");
}

AssertionResult Driver::screenshot(const std::string& page, const std::string& name, Image* out) {
  if (auto shown = waitPage(page); !shown) return shown;
  const AppWindow* w = window();
  if (!w) return fail("no window");
  const std::string scratch = artifacts_.path(name + ".ppm");
  std::optional<Image> before;
  // Up to 60 captures, 150 ms apart (about 9 s of sleeping), until two in a row have the same size
  // and no differing pixel; the first capture can never settle on its own.
  for (int i = 0; i < 60; i++) {
    auto now = w->capture(scratch);
    if (!now) return fail("ImageMagick could not capture the window");
    if (before && now->width() == before->width() && now->height() == before->height() &&
        now->countDifferent(*before, Rect{0, 0, now->width(), now->height()}) == 0) {
      std::remove(scratch.c_str());
      // Even with the pixels settled, the probe must still report the requested page, so a picture
      // of a page that has already moved on is rejected.
      if (app_.probe().page() != page)
        return fail("the page changed to \"" + app_.probe().page() + "\" while captured");
      if (!artifacts_.keep(name, *now)) return fail("cannot write " + artifacts_.path(name + ".png"));
      *out = std::move(*now);
      return AssertionSuccess();
    }
    before = std::move(now);
    std::this_thread::sleep_for(milliseconds(150));
  }
  return fail("the window's pixels did not settle on the page \"" + page + "\"");
}

bool Driver::snapshot(const std::string& page, const std::string& name) {
  const AppWindow* w = window();
  // Does not wait: it returns false at once when there is no window or another page shows.
  if (!w || app_.probe().page() != page) return false;
  size_t before = mark();
  const std::string scratch = artifacts_.path(name + ".ppm");
  auto img = w->capture(scratch);
  std::remove(scratch.c_str());
  // A zero-timeout search after the mark taken before the capture: any page line that arrived
  // during the capture makes the picture unusable.
  bool still = app_.probe().log().waitFor([](const std::string& l) { return pageOf(l).has_value(); }, before,
                                          milliseconds(0)) == std::nullopt;
  return img && still && artifacts_.keep(name, *img);
}

AssertionResult Driver::closeWithStatus(int expected) {
  // The default 30 s timeout applies; nullopt means the window could not be asked to close or the
  // program did not end.
  auto status = app_.close();
  if (!status) return fail("the window could not be closed, or the program did not end");
  if (*status != expected)
    return fail("exit status " + std::to_string(*status) + ", expected " + std::to_string(expected));
  return AssertionSuccess();
}

}  // namespace e2e
