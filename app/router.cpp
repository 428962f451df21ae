#include "app/router.h"

#include <cstdio>
#include <thread>
#include <variant>

#include "app/account_token.h"
#include "app/backend.h"
#include "app/jobs.h"
#include "app/page_state.h"
#include "app/pages/page_keys.h"
#include "app/pages/pages.h"
#include "app/pages/skeleton.h"
#include "app/probe_state.h"
#include "app/texts.h"
#include "ui/probe.h"

namespace app {

ui::Window window;

namespace {

ShownPage lastShown{"\x01", ""};  // nothing reported yet

void report(const ShownPage& now) {
  std::string lines = probeLines(lastShown, now);
  lastShown = now;
  if (ui::probeEnabled()) {
    if (!lines.empty()) {
      std::fputs(lines.c_str(), stderr);
      std::fflush(stderr);
    }
  }
}

}  // namespace

std::string probeLines(const ShownPage& before, const ShownPage& now) {
  std::string out;
  if (before.page != now.page) out += "probe page=" + now.page + "\n";
  if (now.page == "error" && (before.page != now.page || before.message != now.message)) {
    std::string text;
    for (char c : now.message) text += c == '\n' ? std::string("\\n") : std::string(1, c);
    out += "probe message=" + text + "\n";
  }
  return out;
}

void frame(const ui::Context& gtx) {
  const PageState& s = takeFrameState();
  shownTexts().clear();
  if (!s.errorText.empty()) {
    report({"error", s.errorText});
    keyboardFollowsPage(gtx, "error");
    errorAction(gtx);
    errorPage(gtx);
  } else if (s.busy) {
    report({"busy", ""});
    keyboardFollowsPage(gtx, "busy");
    ingPage(gtx);
  } else if (auto it = pageTable().find(s.currentPage); it != pageTable().end()) {
    report({s.currentPage, ""});
    keyboardFollowsPage(gtx, s.currentPage);
    it->second.action(gtx);
    it->second.layout(gtx);
  } else {
    report({"none", ""});
    keyboardFollowsPage(gtx, "");
  }
}

void beginRun(std::chrono::milliseconds delay) {
  withState([](PageState& s) { s.busy = true; });
  std::thread([until = std::chrono::steady_clock::now() + delay] {
    prepareBackend();  // while the busy page shows
    std::this_thread::sleep_until(until);
    jobs.send([] { startupJob(); });
  }).detach();
}

util::Status run() {
  // The window opens on the first event (fonts, OpenGL), which can take most of a second on
  // a slow machine: the start-up delay starts once the first busy frame is on the screen,
  // so that the busy page shows for the whole second.
  withState([](PageState& s) { s.busy = true; });
  bool delayStarted = false;
  float sizedForScale = 0;
  ui::Ops ops;
  for (;;) {
    ui::Event e = window.nextEvent();
    if (auto* d = std::get_if<ui::DestroyEvent>(&e)) {
      if (d->err) return util::fail(d->err);
      return {};
    }
    auto& fe = std::get<ui::FrameEvent>(e);
    ui::Context gtx = ui::newContext(ops, fe);
    frame(gtx);
    // The window is never smaller than the pages need at its content scale, within the room
    // it has on its monitor (measured once every glyph of their texts is baked: the first
    // frame holds most of them back).
    if (fe.metric.pxPerDp != sizedForScale && fe.host->fonts().complete()) {
      sizedForScale = fe.metric.pxPerDp;
      window.setMinimumSize(pagesMinimumSize(gtx, window.initialSizeDp(), window.room()));
    }
    fe.submit(ops);
    if (!delayStarted) {
      delayStarted = true;
      beginRun();
    }
  }
}

void startupJob(std::chrono::milliseconds lookupDeadline) {
  auto st = restoreAccount(lookupDeadline);
  finishJob([&](PageState& s) {
    if (!st)
      s.errorText = st.error().text() + "\n" + tr(texts::kPleaseRestart);
    else
      s.currentPage = s.currentUser.ID != 0 ? page::kAccount : page::kSigninSendCode;
  });
}

}  // namespace app
