// The steps a test takes on the application's pages, each a gtest assertion whose failure
// message carries the probe lines seen so far:
//
//   Driver d(app, artifacts);
//   ASSERT_TRUE(d.typeInto("signinsendcode", "email", "a@b.c"));
//   ASSERT_TRUE(d.click("signinsendcode", "getcode"));
//   ASSERT_TRUE(d.waitPage("signin", mark));
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/e2e/support/application.h"
#include "tests/e2e/support/artifacts.h"
#include "tests/e2e/support/image.h"

namespace e2e {

class Driver {
 public:
  Driver(Application& app, const Artifacts& artifacts) : app_(app), artifacts_(artifacts) {}

  const Probe& probe() const { return app_.probe(); }
  size_t mark() const { return app_.probe().mark(); }

  // A page line for the page at or after from.
  ::testing::AssertionResult waitPage(const std::string& page, size_t from = 0);
  // The widget's rectangle on the page (waits for the page and the widget's line).
  ::testing::AssertionResult widget(const std::string& page, const std::string& name, Rect* rect);
  // Left click at the centre of the page's widget.
  ::testing::AssertionResult click(const std::string& page, const std::string& name);
  // The click, then a page line for next after it.
  ::testing::AssertionResult clickTo(const std::string& page, const std::string& name, const std::string& next);
  // Clicks the page's editor, then types text into it.
  ::testing::AssertionResult typeInto(const std::string& page, const std::string& name, const std::string& text);
  // Types text into whatever has the keyboard, one key after the other.
  ::testing::AssertionResult type(const std::string& text);
  // Presses keys (xdotool key names, separated by spaces) one after the other.
  ::testing::AssertionResult keys(const std::string& names);
  // Waits until the clipboard holds text.
  ::testing::AssertionResult waitClipboard(const std::string& text);

  // The window once the page shows and its pixels have settled (two captures alike);
  // kept as <name>.png among the artifacts.
  ::testing::AssertionResult screenshot(const std::string& page, const std::string& name, Image* out);

  // One capture while the page shows, for pages that do not stay long (the busy page):
  // kept as <name>.png when the page had not changed by the end of the capture.
  bool snapshot(const std::string& page, const std::string& name);

  // The window itself (nullptr before it shows).
  const AppWindow* appWindow() { return window(); }

  // Closes the window and expects the exit status.
  ::testing::AssertionResult closeWithStatus(int expected);

 private:
  ::testing::AssertionResult fail(const std::string& what) const;
  const AppWindow* window();

  Application& app_;
  const Artifacts& artifacts_;
};

}  // namespace e2e
