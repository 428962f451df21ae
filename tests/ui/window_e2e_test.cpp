// The toolkit demo program in a real X server: its window shows, draws the page
// background and the black title bar, and ends with status 0 when asked to close.
#include <gtest/gtest.h>

#include <thread>

#include "tests/e2e/support/application.h"
#include "tests/e2e/support/image.h"
#include "tests/e2e/support/x_server.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(WindowE2E, ShowsBackgroundAndTitleBarAndClosesWithStatusZero) {
  e2e::XServer x;
  ASSERT_TRUE(x.ok()) << x.failure();
  testsupport::TempDir home;
  e2e::Application demo(x, WENDLECROFT_PROGRAM, {"HOME=" + home.path()}, {}, home / "demo");
  ASSERT_TRUE(demo.started());
  const e2e::AppWindow* window = demo.window();
  ASSERT_NE(window, nullptr) << "no window named Wendlecroft";

  // Screenshots until the first frames have been drawn.
  e2e::Image shot;
  bool drawn = false;
  for (int i = 0; i < 50 && !drawn; i++) {
    auto img = window->capture(home / "shot.ppm");
    ASSERT_TRUE(img) << "cannot capture the window";
    shot = std::move(*img);
    ASSERT_GE(shot.width(), 800);
    ASSERT_GE(shot.height(), 600);
    drawn = shot.at(700, 500) == e2e::kPageBackground;
    if (!drawn) std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(drawn) << "the page background never showed";
  // A 56 px black title bar across the window's width over the page background.
  for (int x : {100, 400, 790}) {
    EXPECT_EQ(shot.at(x, 20), e2e::kBlack) << x;
    EXPECT_EQ(shot.at(x, 55), e2e::kBlack) << x;
  }
  EXPECT_EQ(shot.at(400, 57), e2e::kPageBackground);
  EXPECT_EQ(shot.at(700, 70), e2e::kPageBackground);
  EXPECT_EQ(shot.at(28, 28), e2e::kWhite);  // the back arrow's shaft

  EXPECT_EQ(demo.close(10s), 0);
}

}  // namespace
