#include <cstdio>
#include <thread>
#include <variant>

#include "app/common.h"
#include "app/page_keys.h"
#include "app/pages.h"
#include "app/probe_state.h"
#include "app/skeleton.h"
#include "app/texts.h"
#include "app/token_file.h"
#include "ui/probe.h"
#include "token/token.h"
#include "pkg/util/settings.h"

namespace app {
namespace {

PageState currentFrameState;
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

const PageState& frameState() { return currentFrameState; }

void frame(const ui::Context& gtx) {
  currentFrameState = snapshotState();
  shownTexts().clear();
  const PageState& s = currentFrameState;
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
    jobs.send(startupJob);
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
    // The window is never smaller than the pages need at its content scale (measured once
    // every glyph of their texts is baked: the first frame holds most of them back).
    if (fe.metric.pxPerDp != sizedForScale && fe.host->fonts().complete()) {
      sizedForScale = fe.metric.pxPerDp;
      window.setMinimumSize(pagesMinimumSize(gtx, window.initialSizeDp()));
    }
    fe.submit(ops);
    if (!delayStarted) {
      delayStarted = true;
      beginRun();
    }
  }
}

void startupJob() {
  auto st = accountInit();
  withState([&](PageState& s) {
    s.busy = false;
    if (!st) s.errorText = st.error().text() + "\n" + tr(texts::kPleaseRestart);
    else s.currentPage = s.currentUser.ID != 0 ? "account" : "signinsendcode";
  });
  requestFrame();
}

util::Status ensureKespClient() {
  if (kespClient) return {};
  auto client = kespFactory()();
  if (!client) return util::fail(client.error());
  kespClient = std::move(*client);
  return {};
}

util::Status accountInit() {
  if (auto st = ensureKespClient(); !st) return st;
  util::OperatingSystem& os = *dependencies.OS;
  auto path = tokenFilePath(os);
  if (!path) return util::fail(path.error());
  auto sealed = readTokenFile(*path);
  if (!sealed) {
    if (os.IsNotExist(sealed.error())) return {};
    // A directory, a FIFO or the like: not a token file, and not waited on.
    if (util::is(sealed.error(), util::ErrNotRegularFile)) return moveAsideUnreadable(os, *path);
    return util::fail(sealed.error());
  }
  auto id = readMachineId();
  if (!id) return util::fail(id.error());
  auto opened = token::Decrypt(*id, settings::current().tokenLabel, *sealed);
  if (!opened) {
    // Damaged, or sealed under another machine identifier: no start could ever open it. Like
    // a token that the backend refused, it is put out of the way and the user signs in again.
    if (auto st = moveAsideUnreadable(os, *path); !st) return st;
    return {};
  }
  std::string accountToken = opened->text;
  withState([&](PageState& s) { s.accountToken = accountToken; });

  pb::Token lookup;
  lookup.Token_ = accountToken;
  auto user = kespClient->KespGetAuth(nullptr, lookup);
  if (user) {
    withState([&](PageState& s) { s.currentUser = *user; });
    return {};
  }
  if (user.error().text().find("Unauthorized") != std::string::npos) {
    if (auto st = os.Remove(*path); !st) return st;
    return {};
  }
  return util::fail(user.error());
}

}  // namespace app
