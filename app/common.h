// What every page shares: the globals made at start, the page state that jobs and the
// window task hand over to each other, the job queue and its single worker, and the router.
//
// Threads: the main thread runs the window loop (run: every Action and every layout); the
// job worker runs jobs one at a time; a short-lived hand-off thread per job-starting click
// and the start-up delay thread only put jobs into the queue. Jobs never touch ImGui.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/backend.h"
#include "ui/app_bar.h"
#include "ui/clickable.h"
#include "ui/editor.h"
#include "ui/icon.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui/window.h"
#include "pkg/appstore/appstore.h"
#include "pkg/util/error.h"

namespace http {
class CookieJar;
}
namespace keychain {
class Keychain;
}
namespace wlog {
class Logger;
}

namespace app {

// ---- the dependencies built at start-up ----

struct Dependencies {
  std::shared_ptr<wlog::Logger> Logger;
  std::shared_ptr<util::OperatingSystem> OS;
  std::shared_ptr<util::Machine> Machine;
  std::shared_ptr<http::CookieJar> CookieJar;
  std::shared_ptr<keychain::Keychain> Keychain;
  std::shared_ptr<appstore::AppStore> AppStore;
};

// ---- the job queue ----

using Job = std::function<void()>;

// An unbuffered hand-over of jobs: a sender waits until the worker has taken its job.
// Senders hold tickets and are let through in ticket order, so the jobs of clicks that one
// frame handled reach the worker in the order of the clicks.
class JobQueue {
 public:
  // Reserves the next place in the queue (taken where the click is handled).
  uint64_t ticket();
  // Hands job over at the place of ticket; returns once the worker took it.
  void send(uint64_t ticket, Job job);
  void send(Job job) { send(ticket(), std::move(job)); }
  // Waits for the next job.
  Job receive();
  // Called by the worker after a job ran.
  void finished();
  // Tickets whose jobs have not finished yet.
  int outstanding() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t nextTicket_ = 0;
  uint64_t turn_ = 0;
  std::optional<Job> slot_;
  int outstanding_ = 0;
};

// Starts the job worker (once per process; later calls do nothing).
void startJobWorker();

// A job-starting click: sets busy, asks for a frame and hands job to the queue from a
// short-lived thread, so the window task never waits.
void startJob(Job job);

// Any thread: the window draws again soon.
void requestFrame();

// ---- page state ----

// Everything jobs and clicks share, behind one lock. A job computes its results first and
// then publishes them in one withState call, so a frame sees all of them or none.
struct PageState {
  std::string currentPage;
  bool busy = false;
  std::string errorText;
  std::string accountToken;
  std::string codeToken;
  pb::KespUser currentUser;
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

// The snapshot the current frame was chosen from (window task only).
const PageState& frameState();

// Ends a job the common way: clears busy, asks for a frame and, with a message or an error,
// sets errorText. A failure always shows: an error without text shows as "unknown error".
void finishJob();
void finishJob(std::string message);
void finishJob(const util::Error& err);

// Click targets for a list of rows ("row0", "row1", ... for the test probe).
std::vector<std::shared_ptr<ui::Clickable>> rowClickables(size_t n);

// ---- widgets made before main, kept for the life of the process ----

struct Widgets {
  // signinsendcode
  ui::Editor signinEmail{"email"};
  ui::Clickable getCode{"getcode"};
  ui::AppBar signinsendcodeBar;
  // signin
  ui::Editor signinCode{"code"};
  ui::Clickable signin{"signin"};
  ui::AppBar signinBar{"back"};
  // account
  ui::Clickable vipChat{"vipchat"};
  ui::Clickable start{"start"};
  // vipchat
  ui::Clickable quelt{"quelt"};
  ui::Clickable copy1{"copy1"};
  ui::Clickable copy2{"copy2"};
  ui::AppBar vipchatBar{"back"};
  // login
  ui::Editor loginEmail{"email"};
  ui::Editor loginPassword{"password", '*'};
  ui::Editor loginPassphrase{"passphrase", '*'};
  ui::Clickable login{"login"};
  ui::AppBar loginBar{"back"};
  // authcode
  ui::Editor authCode{"code"};
  ui::Clickable authLogin{"login"};
  ui::AppBar authcodeBar{"back"};
  // search
  ui::Editor searchTerm{"term"};
  ui::Clickable search{"search"};
  ui::List appList;
  ui::AppBar searchBar{"back"};
  // version
  ui::List versionList;
  ui::AppBar versionBar{"back"};
  // download
  ui::Clickable download{"download"};
  ui::AppBar downloadBar{"back"};
  // message page
  ui::Clickable got{"got"};
};

extern Widgets widgets;
extern ui::Window window;
extern ui::Theme theme;
// Never destroyed: the worker waits on it until the process ends.
extern JobQueue& jobs;
// Chosen once at start-up (before any other thread exists), never changed.
extern bool isChinese;
extern ui::Icon backIcon;
extern Dependencies dependencies;
// The backend client: made by the first backend job, used only on the job worker.
extern std::shared_ptr<pb::KespAClient> kespClient;

// ---- the window loop ----

// One frame: picks the message page, the busy page or the current page and lays it out.
void frame(const ui::Context& gtx);

// Sets busy and starts the start-up delay task, which queues the start-up job after delay.
void beginRun(std::chrono::milliseconds delay = std::chrono::seconds(1));

// The window loop: sets busy, then frames until the window is gone; beginRun once the first
// frame is submitted. The window's error, or nothing when the user closed it.
util::Status run();

// The start-up job: the account restore, then the first page or the message page.
void startupJob();

// The account restore: makes the backend client, opens the token file and looks the
// account up. Writes accountToken and currentUser.
util::Status accountInit();

// Makes kespClient when it does not exist yet (worker only).
util::Status ensureKespClient();

}  // namespace app
