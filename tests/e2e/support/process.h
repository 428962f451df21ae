// Child processes of the end-to-end tests (X server, fakes, the application, tools) with
// their standard output and standard error read line by line as they arrive.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The lines written into a pipe, each with the time it was read. A thread reads until
// the writers close the pipe or the log is destroyed; with a copy path every line also
// goes into that file.
class LineLog {
 public:
  struct Line {
    std::string text;
    Clock::time_point at;
  };

  LineLog(int readFd, std::string copyPath);
  ~LineLog();
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  size_t size() const;
  Line at(size_t index) const;
  std::vector<Line> lines() const;
  // Everything read so far, one line each (for failure messages).
  std::string text() const;

  // Waits for a line at an index >= from that match accepts; its index, or nothing when
  // the timeout passes or the pipe is closed first.
  std::optional<size_t> waitFor(const std::function<bool(const std::string&)>& match, size_t from,
                                milliseconds timeout) const;
  // Waits until a new line arrives (or the pipe closes, or the deadline passes).
  void waitForMore(size_t known, Clock::time_point deadline) const;
  bool closed() const;

 private:
  void readLoop(int fd);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Line> lines_;
  bool closed_ = false;
  std::string copyPath_;
  int wake_[2] = {-1, -1};  // written by the destructor: stop at the pipe's current end
  std::thread reader_;
};

class Process {
 public:
  struct Options {
    std::vector<std::string> argv{};
    std::vector<std::string> setEnv{};    // "NAME=value", over the test's own environment
    std::vector<std::string> unsetEnv{};  // names taken out of the test's environment
    std::string stdoutCopy{};             // optional file that receives a copy of each output
    std::string stderrCopy{};
  };

  explicit Process(Options options);
  // Ends the process (SIGTERM, then SIGKILL) when it still runs.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }
  const LineLog& out() const { return *out_; }
  const LineLog& err() const { return *err_; }

  // The exit status (128 + signal when a signal ended it), or nothing when it still runs
  // after the timeout.
  std::optional<int> wait(milliseconds timeout);
  // SIGTERM, and SIGKILL when it has not ended within grace; the exit status.
  int stop(milliseconds grace = milliseconds(5000));

 private:
  std::string name_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::unique_ptr<LineLog> out_, err_;
};

// The environment of the test with the given changes, as "NAME=value" entries.
std::vector<std::string> environmentWith(const std::vector<std::string>& setEnv,
                                         const std::vector<std::string>& unsetEnv);

}  // namespace e2e
