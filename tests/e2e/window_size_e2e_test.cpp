// The window's first size and its minimum size (WM_NORMAL_HINTS) under Xvfb, at 100 % and at
// 200 % (Xft.dpi 192, as desktops set that scale): at 100 % the window opens at 800 x 600 with
// a minimum of half that width; at 200 % it opens scaled but no larger than the screen, and
// asks for no minimum larger than the screen, on a screen smaller than 1600 x 1200 and on one
// that is only less tall. The first page's button shows inside the window.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/e2e/support/application.h"
#include "tests/e2e/support/artifacts.h"
#include "tests/e2e/support/driver.h"
#include "tests/e2e/support/user_home.h"
#include "tests/e2e/support/x_server.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

struct Screen {
  int width, height;
  int dpi;  // Xft.dpi; 0: not set (100 %)
};

std::string nameOf(const Screen& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + "-dpi" + std::to_string(s.dpi);
}

TEST(WindowSizeE2E, TheFirstAndTheMinimumSizeFitTheScreenAtAnyScale) {
  Artifacts artifacts;
  const Screen screens[] = {{1280, 900, 0}, {1280, 900, 192}, {1920, 1080, 192}};
  for (const Screen& s : screens) {
    SCOPED_TRACE(nameOf(s));
    XServer x(s.width, s.height, s.dpi ? "Xft.dpi: " + std::to_string(s.dpi) : "");
    ASSERT_TRUE(x.ok()) << x.failure();
    UserHome home;
    Application app(x, WENDLECROFT_PROGRAM, home.setEnv("en_US.UTF-8"), UserHome::unsetEnv(),
                    artifacts.path(nameOf(s)));
    ASSERT_TRUE(app.started());
    Driver d(app, artifacts);
    Rect button;
    ASSERT_TRUE(d.widget("signinsendcode", "getcode", &button));
    ASSERT_NE(app.window(), nullptr);
    auto size = app.window()->size();
    ASSERT_TRUE(size) << "the window's size cannot be read";
    // The minimum size comes once every glyph of the pages' texts is baked.
    auto minimum = app.window()->minimumSize();
    for (auto until = std::chrono::steady_clock::now() + kProbeTimeout;
         !minimum && std::chrono::steady_clock::now() < until; minimum = app.window()->minimumSize())
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(minimum) << "the window asks for no minimum size";
    auto [w, h] = *size;
    auto [minW, minH] = *minimum;
    Image shot;
    ASSERT_TRUE(d.screenshot("signinsendcode", nameOf(s), &shot));
    if (s.dpi == 0) {
      EXPECT_EQ(w, 800);
      EXPECT_EQ(h, 600);
      EXPECT_EQ(minW, 400);
      EXPECT_GT(minH, 300);
      EXPECT_LE(minH, 600);
    } else {
      EXPECT_GT(w, 800) << "the window is not scaled";
      EXPECT_GE(minW, 800) << "the minimum size is not scaled";
      EXPECT_LE(w, s.width);
      EXPECT_LE(h, s.height);
      EXPECT_LE(minW, s.width);
      EXPECT_LE(minH, s.height);
      EXPECT_GE(w, minW);
      EXPECT_GE(h, minH);
    }
    EXPECT_LE(button.x + button.w, w);
    EXPECT_LE(button.y + button.h, h);
    EXPECT_EQ(app.close(), 0);
  }
}

}  // namespace
}  // namespace e2e
