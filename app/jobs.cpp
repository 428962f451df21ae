/*
 * Hands jobs from clicks to one worker thread in click order and brackets each job with the busy
 * flag. startJob takes a ticket on the calling thread, and a detached thread then blocks in send
 * until turn_ reaches that ticket and the one-job slot is empty. The worker's receive empties the
 * slot, which releases that sender, and the sender then advances turn_. The finishJob forms clear
 * busy and publish results under the state lock, then request a frame.
 */
#include "app/jobs.h"

#include <thread>

#include "app/frame_request.h"
#include "app/page_state.h"
#include "app/texts.h"

namespace app {

// Never deleted, so the detached worker and the senders can keep using it until the process exits.
JobQueue& jobs = *new JobQueue;

uint64_t JobQueue::ticket() {
  std::lock_guard lock(mu_);
  outstanding_++;
  return nextTicket_++;
}

void JobQueue::send(uint64_t ticket, Job job) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return turn_ == ticket && !slot_; });
  slot_ = std::move(job);
  cv_.notify_all();
  cv_.wait(lock, [&] { return !slot_; });  // the worker took it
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
          if (job) job();
        }  // what the job holds is released before it counts as finished
        jobs.finished();
      }
    }).detach();
  });
}

void startJob(Job job) {
  withState([](PageState& s) { s.busy = true; });
  requestFrame();
  // The ticket is taken here, on the clicking thread, so the jobs keep the order of the clicks
  // even though the hand-off threads may start in any order.
  uint64_t ticket = jobs.ticket();
  std::thread([ticket, job = std::move(job)]() mutable { jobs.send(ticket, std::move(job)); }).detach();
}

void finishJob(const std::function<void(PageState&)>& publish) {
  withState([&](PageState& s) {
    s.busy = false;
    publish(s);
  });
  requestFrame();
}

// An empty message leaves errorText as it was, so this form only clears busy.
void finishJob() { finishJob(std::string()); }

void finishJob(std::string message) {
  finishJob([&](PageState& s) {
    if (!message.empty()) s.errorText = std::move(message);
  });
}

void finishJob(const util::Error& err) {
  std::string text = err.text();
  finishJob(text.empty() ? tr(texts::kUnknownError) : std::move(text));
}

}  // namespace app
