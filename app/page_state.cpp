/*
 * Holds the one shared page state, the lock that withState takes, and the per-frame copy taken
 * from the shared state.
 */
#include "app/page_state.h"

#include "app/frame_request.h"

namespace app {
namespace {

PageState pageState;
PageState currentFrameState;

}  // namespace

// A function-local static, so the mutex is built on its first use, whichever thread gets there
// first.
std::mutex& stateMutex() {
  static std::mutex mu;
  return mu;
}

PageState& stateUnlocked() { return pageState; }

PageState snapshotState() {
  return withState([](const PageState& s) { return s; });
}

void goTo(std::string_view page) {
  withState([page](PageState& s) { s.currentPage = page; });
  requestFrame();
}

const PageState& takeFrameState() {
  // The copy is made under the lock; currentFrameState itself is used only by the window task, so
  // it needs no lock.
  currentFrameState = snapshotState();
  return currentFrameState;
}

const PageState& frameState() { return currentFrameState; }

std::vector<std::shared_ptr<ui::Clickable>> rowClickables(size_t n) {
  std::vector<std::shared_ptr<ui::Clickable>> out;
  out.reserve(n);
  for (size_t i = 0; i < n; i++) out.push_back(std::make_shared<ui::Clickable>("row" + std::to_string(i)));
  return out;
}

}  // namespace app
