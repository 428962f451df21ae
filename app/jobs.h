// The job queue and its single worker: what a click starts runs there, one job at a time,
// and ends by publishing its results in the page state.
//
// Threads: the job worker runs jobs one at a time; a short-lived hand-off thread per
// job-starting click and the start-up delay thread only put jobs into the queue. Jobs never
// touch ImGui.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "pkg/util/error.h"

namespace app {

struct PageState;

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

// Made before main; never destroyed: the worker waits on it until the process ends.
extern JobQueue& jobs;

// Starts the job worker (once per process; later calls do nothing).
void startJobWorker();

// A job-starting click: sets busy, asks for a frame and hands job to the queue from a
// short-lived thread, so the window task never waits.
void startJob(Job job);

// Ends a job with its results: under the state lock, clears busy and applies publish (the
// job's changes to the page state) in one update, so a frame sees all of them or none; then
// asks for a frame.
void finishJob(const std::function<void(PageState&)>& publish);

// Ends a job the common way: clears busy, asks for a frame and, with a message or an error,
// sets errorText. A failure always shows: an error without text shows as "unknown error".
void finishJob();
void finishJob(std::string message);
void finishJob(const util::Error& err);

}  // namespace app
