// Where a page's state lives: everything the pages, their clicks and their jobs share, behind
// one lock, the names of the pages it can show, and the snapshot each frame is drawn from.
//
// Threads: clicks change it on the window task, jobs on the job worker; a frame reads the
// snapshot it took when it began, so one frame never sees two states.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/appstore/app.h"
#include "ui/clickable.h"

namespace app {

// The named pages (pages/pages.h has their functions). currentPage holds one of these names; any
// other text draws nothing.
namespace page {
inline constexpr std::string_view kSigninSendCode = "signinsendcode";
inline constexpr std::string_view kSignin = "signin";
inline constexpr std::string_view kAccount = "account";
inline constexpr std::string_view kVipChat = "vipchat";
inline constexpr std::string_view kLogin = "login";
inline constexpr std::string_view kAuthCode = "authcode";
inline constexpr std::string_view kSearch = "search";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kDownload = "download";
}  // namespace page

// The backend account that is signed in, as the pages read it (an ID of 0: none).
struct BackendUser {
  int64_t ID = 0;
  std::string Email;
};

// Everything jobs and clicks share, behind one lock. A job computes its results first and
// then publishes them in one withState call, so a frame sees all of them or none.
struct PageState {
  std::string currentPage;
  bool busy = false;
  std::string errorText;
  std::string accountToken;
  std::string codeToken;
  BackendUser currentUser;
  std::string vipChatToken;
  // App Store results; a list and its click targets are always replaced together.
  std::vector<appstore::App> apps;
  std::vector<std::shared_ptr<ui::Clickable>> appClickables;
  appstore::App selectedApp;
  std::vector<std::string> versionIDs;
  std::vector<std::shared_ptr<ui::Clickable>> versionClickables;
  std::string selectedVersionID;
  std::string selectedDisplayVersion;
};

std::mutex& stateMutex();
PageState& stateUnlocked();

// Runs f on the page state with the lock held (keep f short; no calls to other layers).
template <class F>
decltype(auto) withState(F&& f) {
  std::lock_guard lock(stateMutex());
  return f(stateUnlocked());
}

// A copy of the whole page state.
PageState snapshotState();

// Window task: shows page from the next frame on (a click that leads to another page).
void goTo(std::string_view page);

// Window task, as a frame begins: takes the snapshot that frameState returns until the next
// frame begins.
const PageState& takeFrameState();
// The snapshot the current frame was chosen from (window task only).
const PageState& frameState();

// Click targets for a list of rows ("row0", "row1", ... for the test probe).
std::vector<std::shared_ptr<ui::Clickable>> rowClickables(size_t n);

}  // namespace app
