/*
 * Defines the shared globals, the job queue's ticket-ordered hand-over, the single job worker and
 * the locked page state. A click takes a ticket at once, then a detached thread calls send. send
 * waits for its turn and an empty slot, fills the slot, waits until receive empties it, then
 * advances the turn so the next ticket's sender can go. The worker loops through receive, run and
 * finished, and outstanding counts tickets that were taken but whose jobs have not yet finished.
 */
#include "app/common.h"

#include <thread>

#include "app/texts.h"

namespace app {

// Made before main, in this order: widgets, window, theme, jobs.
Widgets widgets;
ui::Window window;
ui::Theme theme;
JobQueue& jobs = *new JobQueue;
bool isChinese = false;
ui::Icon backIcon;
Dependencies dependencies;
std::shared_ptr<pb::KespAClient> kespClient;

// ---- job queue ----

uint64_t JobQueue::ticket() {
  std::lock_guard lock(mu_);
  // The count rises when the ticket is taken, so outstanding includes jobs whose sender is still
  // waiting for its turn.
  outstanding_++;
  return nextTicket_++;
}

void JobQueue::send(uint64_t ticket, Job job) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return turn_ == ticket && !slot_; });
  slot_ = std::move(job);
  cv_.notify_all();
  cv_.wait(lock, [&] { return !slot_; });  // the worker took it
  // The turn advances only after the worker took the job, so the slot holds one job at a time and
  // the worker receives jobs in ticket order.
  turn_++;
  cv_.notify_all();
}

Job JobQueue::receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return slot_.has_value(); });
  Job job = std::move(*slot_);
  slot_.reset();
  cv_.notify_all();
  return job;
}

void JobQueue::finished() {
  std::lock_guard lock(mu_);
  outstanding_--;
}

int JobQueue::outstanding() const {
  std::lock_guard lock(mu_);
  return outstanding_;
}

void startJobWorker() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      for (;;) {
        {
          Job job = jobs.receive();
          // An empty Job is skipped but still counts as finished, so outstanding drops for it too.
          if (job) job();
        }  // what the job holds is released before it counts as finished
        jobs.finished();
      }
    }).detach();
  });
}

void requestFrame() { window.requestFrame(); }

void startJob(Job job) {
  withState([](PageState& s) { s.busy = true; });
  requestFrame();
  uint64_t ticket = jobs.ticket();
  std::thread([ticket, job = std::move(job)]() mutable { jobs.send(ticket, std::move(job)); })
      .detach();
}

// ---- page state ----

namespace {
PageState pageState;
}  // namespace

std::mutex& stateMutex() {
  static std::mutex mu;
  return mu;
}

PageState& stateUnlocked() { return pageState; }

PageState snapshotState() {
  return withState([](const PageState& s) { return s; });
}

void finishJob() { finishJob(std::string()); }

void finishJob(std::string message) {
  withState([&](PageState& s) {
    s.busy = false;
    if (!message.empty()) s.errorText = std::move(message);
  });
  requestFrame();
}

void finishJob(const util::Error& err) {
  std::string text = err.text();
  finishJob(text.empty() ? tr(texts::kUnknownError) : std::move(text));
}

std::vector<std::shared_ptr<ui::Clickable>> rowClickables(size_t n) {
  std::vector<std::shared_ptr<ui::Clickable>> out;
  out.reserve(n);
  for (size_t i = 0; i < n; i++) out.push_back(std::make_shared<ui::Clickable>("row" + std::to_string(i)));
  return out;
}

}  // namespace app
