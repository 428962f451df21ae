// A backend that cannot be reached at start, in the real window: with a stored account token
// the busy page stays while the backend is down and the account page follows soon after it
// listens again, with no message; and the window closes at once meanwhile. Whatever else ends
// the program from outside ends it as a close does: another program destroying the window
// (also while it is being made), its X connection killed, the X server ending, a signal. The
// application runs under Xvfb against the fake backend in this process, which stops
// listening and listens again with its accounts kept, on the backend endpoint of the
// program's build.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/settings.h"
#include "app/token_file.h"
#include "pkg/util/operatingsystem.h"
#include "tests/e2e/support/application.h"
#include "tests/e2e/support/artifacts.h"
#include "tests/e2e/support/driver.h"
#include "tests/e2e/support/user_home.h"
#include "tests/e2e/support/x_server.h"
#include "tests/fakes/backend/fake_backend.h"
#include "tests/support/command.h"
#include "token/token.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEmail = "outage.e2e@example.org";

long long msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// What a close leaves on the program's standard error, once the program has ended: nothing but
// the probe's lines.
void expectOnlyProbeLines(const Probe& p) {
  p.log().waitFor([](const std::string&) { return false; }, 0, 10s);  // until the pipe closes
  std::string others;
  for (const auto& line : p.log().lines())
    if (!line.text.starts_with("probe ")) others += line.text + "\n";
  EXPECT_EQ(others, "");
}

class OutageE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << x.failure();
    auto b = fakes::FakeBackend::start({.address = OUTAGE_BACKEND_ADDRESS});
    ASSERT_TRUE(b) << b.error().text();
    backend = std::move(*b);
    // The account token that a sign-in kept, sealed as the application seals it.
    accountToken = backend->signInDirectly(kEmail);
    auto id = app::readMachineId(*util::NewOperatingSystem());
    ASSERT_TRUE(id) << id.error().text();
    auto sealed = token::Encrypt(*id, app::settings::current().tokenLabel, accountToken);
    ASSERT_TRUE(sealed) << sealed.error().text();
    ::mkdir(home.configDir().c_str(), 0700);
    testsupport::writeFile(home.tokenFile(), *sealed);
    ::chmod(home.tokenFile().c_str(), 0600);
    backend->stopServing();
  }

  std::unique_ptr<Application> start(const std::string& run) { return start(x, run); }
  std::unique_ptr<Application> start(const XServer& on, const std::string& run) {
    auto app = std::make_unique<Application>(on, WENDLECROFT_PROGRAM, home.setEnv("en_US.UTF-8"), UserHome::unsetEnv(),
                                             artifacts.path(run));
    EXPECT_TRUE(app->started());
    return app;
  }

  int lookups() const {
    int n = 0;
    for (const auto& c : backend->calls())
      if (c.method == "/KespA/KespGetAuth") n++;
    return n;
  }

  Artifacts artifacts;
  XServer x;
  UserHome home;
  std::string accountToken;
  std::unique_ptr<fakes::FakeBackend> backend;
};

TEST_F(OutageE2E, TheBusyPageStaysWhileTheBackendIsDownAndTheAccountFollowsOnceItIsBack) {
  auto app = start("down-at-start");
  Driver d(*app, artifacts);
  const Probe& p = app->probe();
  auto busy = p.waitPage("busy");
  ASSERT_TRUE(busy) << p.log().text();
  // Longer than a call's deadline (30 s): the first lookup has ended with no answer.
  std::this_thread::sleep_until(p.log().at(*busy).at + 40s);
  d.snapshot("busy", "busy-while-down");
  EXPECT_FALSE(p.waitMessage(0, 0ms)) << p.log().text();
  EXPECT_FALSE(p.nextPage(*busy, 0ms)) << "the busy page ended while the backend was down:\n" << p.log().text();
  EXPECT_EQ(lookups(), 0);

  ASSERT_TRUE(backend->serveAgain());
  const auto back = Clock::now();
  auto account = p.waitPage("account", *busy, 10s);
  ASSERT_TRUE(account) << "no account page within 10 s of the backend listening:\n" << p.log().text();
  const long long afterBack = msBetween(back, p.log().at(*account).at);
  RecordProperty("account_page_after_backend_listened_ms", std::to_string(afterBack));
  EXPECT_LT(afterBack, 10000);
  EXPECT_EQ(p.nextPage(*busy, 0ms), account) << "a page between the busy and the account page";
  Rect startButton;
  EXPECT_TRUE(d.widget("account", "start", &startButton));
  EXPECT_EQ(lookups(), 1);
  for (const auto& c : backend->calls()) {
    if (c.method != "/KespA/KespGetAuth") continue;
    EXPECT_NE(c.decoded.find(accountToken), std::string::npos) << c.decoded;
  }
  ASSERT_TRUE(d.closeWithStatus(0));
  EXPECT_FALSE(p.waitMessage(0, 0ms)) << p.log().text();
}

// The restore that waits for the backend runs on the job worker: closing the window ends the
// program at once, in the middle of a lookup.
TEST_F(OutageE2E, TheWindowClosesAtOnceWhileTheBackendIsWaitedFor) {
  auto app = start("closed-while-down");
  const Probe& p = app->probe();
  auto busy = p.waitPage("busy");
  ASSERT_TRUE(busy) << p.log().text();
  std::this_thread::sleep_until(p.log().at(*busy).at + 4s);
  ASSERT_TRUE(app->window()) << "no window";
  const auto asked = Clock::now();
  auto status = app->close(5000ms);
  ASSERT_TRUE(status) << "the program did not end within 5 s of the close";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(msBetween(asked, Clock::now()), 5000);
  EXPECT_FALSE(p.waitMessage(0, 0ms)) << p.log().text();
}

// Another program destroys the window (XDestroyWindow): the program ends as on a close, with
// status 0 and nothing on its standard error but the probe's lines, both while the busy page
// waits for the backend and on a page that shows.
TEST_F(OutageE2E, AWindowDestroyedByAnotherProgramEndsTheProgramAsACloseDoes) {
  for (bool serving : {false, true}) {
    SCOPED_TRACE(serving ? "on the account page" : "while the backend is waited for");
    if (serving) {
      ASSERT_TRUE(backend->serveAgain());
    }
    auto app = start(serving ? "destroyed-on-account" : "destroyed-while-down");
    const Probe& p = app->probe();
    ASSERT_TRUE(p.waitPage(serving ? "account" : "busy")) << p.log().text();
    if (!serving) std::this_thread::sleep_for(2s);
    ASSERT_TRUE(app->window()) << "no window";
    auto status = app->destroyWindow(10000ms);
    ASSERT_TRUE(status) << "the program did not end within 10 s of the window's end:\n" << p.log().text();
    EXPECT_EQ(*status, 0) << p.log().text();
    expectOnlyProbeLines(p);
  }
}

// Another program ends the window while the program is still making it (its requests about the
// window, the OpenGL context on it, its first frames): destroyed, or its maker's X connection
// killed, the program ends as a close does, from the moment the X server made the window on.
TEST_F(OutageE2E, AWindowEndedWhileItIsBeingMadeEndsTheProgramAsACloseDoes) {
  for (const char* how : {"destroy", "kill"}) {
    for (int delayMs : {0, 1, 2, 5, 10, 20, 50, 100, 200, 500}) {
      const std::string run = std::string(how) + "-after-" + std::to_string(delayMs) + "ms";
      SCOPED_TRACE(run);
      Process ender({.argv = {X11_END_NEW_WINDOW_PROGRAM, how, std::to_string(delayMs)},
                     .setEnv = {x.env()},
                     .stdoutCopy = artifacts.path(run + ".ender.stdout"),
                     .stderrCopy = artifacts.path(run + ".ender.stderr")});
      ASSERT_TRUE(ender.out().waitFor([](const std::string& l) { return l == "watching"; }, 0, 30s))
          << ender.err().text();
      auto app = start(run);
      const Probe& p = app->probe();
      auto ended = ender.wait(60s);
      ASSERT_TRUE(ended) << "no window was made:\n" << p.log().text();
      ASSERT_EQ(*ended, 0) << ender.err().text();
      auto status = app->process().wait(30s);
      ASSERT_TRUE(status) << "the program did not end within 30 s of the window's end:\n" << p.log().text();
      EXPECT_EQ(*status, 0) << p.log().text();
      expectOnlyProbeLines(p);
    }
  }
}

// Once the backend was called (the account page shows: its channel and relay run), whatever
// ends the program from outside ends it as a close does: its X connection killed (xkill,
// xdotool windowkill), the X server ending under it (the end of an X session), or a signal
// that asks a program to end (a closing session's SIGHUP, a terminal's SIGINT, SIGTERM).
TEST_F(OutageE2E, AfterABackendCallWhateverEndsTheProgramFromOutsideEndsItAsACloseDoes) {
  ASSERT_TRUE(backend->serveAgain());
  auto bySignal = [](int number) {
    return [number](Application& app, XServer&) { return ::kill(app.process().pid(), number) == 0; };
  };
  const struct {
    const char* run;
    std::function<bool(Application&, XServer&)> end;
  } ways[] = {
      {"connection-killed",
       [](Application& app, XServer& on) {
         const AppWindow* w = app.window();
         return w && testsupport::run(on.command("xdotool windowkill " + w->id())).status == 0;
       }},
      {"x-server-ended",
       [](Application&, XServer& on) {
         on.stop();
         return true;
       }},
      {"sigterm", bySignal(SIGTERM)},
      {"sigint", bySignal(SIGINT)},
      {"sighup", bySignal(SIGHUP)},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.run);
    XServer own;  // a server of its own: one of the ways ends it
    ASSERT_TRUE(own.ok()) << own.failure();
    auto app = start(own, way.run);
    const Probe& p = app->probe();
    ASSERT_TRUE(p.waitPage("account")) << p.log().text();
    ASSERT_TRUE(way.end(*app, own));
    auto status = app->process().wait(30s);
    ASSERT_TRUE(status) << "the program did not end within 30 s:\n" << p.log().text();
    EXPECT_EQ(*status, 0) << p.log().text();
    expectOnlyProbeLines(p);
  }
}

}  // namespace
}  // namespace e2e
