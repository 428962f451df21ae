// The window under its own Xvfb: time to the first frame, CPU per frame of a page of
// widgets against an empty frame (the baseline), and CPU while idle for 10 s.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ui/app_bar.h"
#include "ui/back_icon.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/editor.h"
#include "ui/label.h"
#include "ui/layout.h"
#include "ui/window.h"

using Clock = std::chrono::steady_clock;

namespace {

// Sums user and system time of the whole process, all threads included; the microsecond parts are
// added before scaling, so 1 s 600000 µs user and 0 s 500000 µs system give 2.1 s.
double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Seconds on the steady clock, which clock adjustments do not move.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Tries displays :150 to :399, skipping any whose socket or lock file exists. Xvfb gets up to 100
// × 50 ms = 5 s to make its socket; then DISPLAY is set in this process so the window connects
// there. Otherwise Xvfb is sent SIGTERM and the next number is tried. Returns -1 when Xvfb cannot
// be spawned or no number worked.
pid_t startXvfb() {
  for (int n = 150; n < 400; n++) {
    std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    struct stat st;
    if (stat(sock.c_str(), &st) == 0 || stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0) continue;
    std::string display = ":" + std::to_string(n);
    const char* argv[] = {"Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    for (int i = 0; i < 100; i++) {
      if (stat(sock.c_str(), &st) == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        return pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
  }
  return -1;
}

}  // namespace

int main() {
  pid_t xvfb = startXvfb();
  if (xvfb < 0) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  auto icon = ui::Icon::fromIconVG(ui::backIconData());
  ui::Theme theme;
  ui::Window window;
  window.setTitle("Wendlecroft");
  window.setFixedTexts(util::NewOperatingSystem(), {});
  ui::AppBar bar("back");
  bar.setNavigationIcon(&*icon);
  ui::Editor field("field");
  ui::Clickable press("press");
  ui::Ops ops;
  // Read by frame: false lays out nothing but still submits, which is the empty baseline frame.
  bool page = true;

  // Blocks in nextEvent; a DestroyEvent prints its error and answers false. Any other event is
  // taken as a FrameEvent, and std::get throws if it is not one.
  auto frame = [&]() -> bool {
    ui::Event e = window.nextEvent();
    if (auto* d = std::get_if<ui::DestroyEvent>(&e)) {
      std::fprintf(stderr, "window ended: %s\n", d->err.text().c_str());
      return false;
    }
    auto& fe = std::get<ui::FrameEvent>(e);
    ui::Context gtx = ui::newContext(ops, fe);
    if (page) {
      ui::fill(gtx, {240, 242, 245, 255});
      ui::Flex{ui::Axis::Vertical}.layout(
          gtx,
          {
              ui::rigid([&](const ui::Context& g) { return bar.layout(g, theme, "Apple Login"); }),
              ui::rigid([&](const ui::Context& g) {
                return ui::uniformInset(15).layout(g, [&](const ui::Context& g) {
                  return ui::card(theme).layout(g, [&](const ui::Context& g) {
                    return ui::uniformInset(15).layout(g, [&](const ui::Context& g) {
                      return ui::Flex{ui::Axis::Vertical, ui::Spacing::End, ui::Alignment::Middle}.layout(
                          g, {
                                 ui::rigid([&](const ui::Context& g) {
                                   return ui::editor(theme, field, "Apple ID Email").layout(g);
                                 }),
                                 ui::rigid([&](const ui::Context& g) {
                                   return ui::Spacer{0, 30}.layout(g);
                                 }),
                                 ui::rigid([&](const ui::Context& g) {
                                   return ui::label(theme, 16,
                                                    "The above information is only used to request Apple's servers.")
                                       .layout(g);
                                 }),
                                 ui::rigid([&](const ui::Context& g) {
                                   return ui::Spacer{0, 30}.layout(g);
                                 }),
                                 ui::rigid(
                                     [&](const ui::Context& g) { return ui::button(theme, press, "Login").layout(g); }),
                             });
                    });
                  });
                });
              }),
          });
    }
    // Submitted even without the page, so the baseline pays for submission without widget layout.
    fe.submit(ops);
    return true;
  };

  // Starts after the window object exists, so it counts the wait for the first FrameEvent and that
  // frame's work.
  auto t0 = Clock::now();
  if (!frame()) return 1;
  double firstFrame = since(t0);

  // Requests and draws 120 frames and answers the mean process CPU seconds per frame.
  auto perFrame = [&](bool withPage) {
    page = withPage;
    const int n = 120;
    double c0 = cpuSeconds();
    for (int i = 0; i < n; i++) {
      window.requestFrame();
      if (!frame()) std::exit(1);
    }
    return (cpuSeconds() - c0) / n;
  };
  // The baseline runs first, so the page is measured after the window has drawn 121 frames.
  double empty = perFrame(false);
  double full = perFrame(true);

  // Idle: the settle frames pass, then nothing until a request 10 s later.
  std::thread waker([&] {
    // Until this request the loop below is meant to sit blocked in nextEvent.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    window.requestFrame();
  });
  double idleCpu = 0, idleWall = 0;
  // Frames that come within 5 s, such as settle frames, are thrown away; the first one whose wait
  // took longer is the idle period, and its CPU and wall time are kept.
  for (;;) {
    double c = cpuSeconds();
    auto t = Clock::now();
    if (!frame()) return 1;
    if (since(t) > 5) {
      idleCpu = cpuSeconds() - c;
      idleWall = since(t);
      break;
    }
  }
  // Joined after the loop, since the idle frame is the waker's request.
  waker.join();

  std::printf("time to first frame: %.1f ms\n", firstFrame * 1e3);
  std::printf("cpu per frame, empty (baseline): %.2f ms\n", empty * 1e3);
  // Prints 0 for the ratio when the baseline measured zero CPU, rather than dividing by it.
  std::printf("cpu per frame, login-like page: %.2f ms (%.2fx baseline)\n", full * 1e3, empty > 0 ? full / empty : 0);
  std::printf("idle: %.3f s cpu over %.1f s (%.2f %%; %.2f frames' worth of baseline)\n", idleCpu, idleWall,
              100 * idleCpu / idleWall, empty > 0 ? idleCpu / empty : 0);
  std::fflush(stdout);
  // Xvfb is stopped and reaped before the process exits.
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  ui::exitProcess(0);
}
