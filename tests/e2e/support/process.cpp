/*
 * Spawns child programs and collects their standard output and standard error line by line.
 * Process starts the child with posix_spawnp, with stdin on /dev/null and stdout and stderr on
 * pipes, and hands each pipe's read end to a LineLog. Each LineLog's reader thread splits the
 * bytes into lines, appends them with their arrival time under mu_, and notifies cv_. waitFor and
 * waitForMore sleep on cv_ until a line arrives, the pipe closes, or a deadline passes. When a
 * Process is destroyed, its destructor stops the child first. The err_ and out_ logs are destroyed
 * after that, each waking and joining its reader.
 */
#include "tests/e2e/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>

extern char** environ;

namespace e2e {

LineLog::LineLog(int readFd, std::string copyPath) : copyPath_(std::move(copyPath)) {
  // wake_ lets the destructor interrupt a reader that is blocked in poll.
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  ::fcntl(readFd, F_SETFL, ::fcntl(readFd, F_GETFL) | O_NONBLOCK);
  // Started last, so wake_ and copyPath_ are ready when the thread runs.
  reader_ = std::thread([this, readFd] { readLoop(readFd); });
}

LineLog::~LineLog() {
  // A child that the process left behind may hold the pipe open: stop reading once what is
  // in the pipe now has been read.
  char c = 0;
  // The wake byte is never read, so wake_[0] stays readable for every later poll.
  while (::write(wake_[1], &c, 1) < 0 && errno == EINTR) {
  }
  if (reader_.joinable()) reader_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void LineLog::readLoop(int fd) {
  std::ofstream copy;
  // The copy is only touched on the reader thread and needs no lock. Append mode keeps the earlier
  // content of the file.
  if (!copyPath_.empty()) copy.open(copyPath_, std::ios::app);
  std::string pending;
  auto take = [&](const char* data, size_t n) {
    pending.append(data, n);
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      // Each line is flushed into the copy before it becomes visible to waiters.
      if (copy) copy << line << '\n' << std::flush;
      std::lock_guard lock(mu_);
      lines_.push_back({std::move(line), Clock::now()});
      cv_.notify_all();
    }
  };
  char buf[4096];
  bool stopping = false;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      take(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // n == 0 means every writer closed the pipe. Any other error ends the loop, and so does a
    // drained pipe once stopping is set.
    if (n == 0 || errno != EAGAIN || stopping) break;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    // After the wake, the loop reads again until EAGAIN, so bytes already in the pipe are still
    // logged.
    if (fds[1].revents) stopping = true;  // read what is there, then end
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  // A final chunk without a newline still becomes the last line.
  if (!pending.empty()) {
    if (copy) copy << pending << '\n';
    lines_.push_back({pending, Clock::now()});
  }
  // closed_ makes every waiter return instead of sleeping until its deadline.
  closed_ = true;
  cv_.notify_all();
}

size_t LineLog::size() const {
  std::lock_guard lock(mu_);
  return lines_.size();
}

LineLog::Line LineLog::at(size_t index) const {
  std::lock_guard lock(mu_);
  // lines_.at throws std::out_of_range for a bad index. The Line is returned by copy, since lines_
  // may reallocate.
  return lines_.at(index);
}

std::vector<LineLog::Line> LineLog::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::string LineLog::text() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const auto& l : lines_) out += l.text + "\n";
  return out;
}

bool LineLog::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void LineLog::waitForMore(size_t known, Clock::time_point deadline) const {
  std::unique_lock lock(mu_);
  // Returns at the deadline even when nothing arrived; callers check again themselves.
  cv_.wait_until(lock, deadline, [&] { return closed_ || lines_.size() > known; });
}

std::optional<size_t> LineLog::waitFor(const std::function<bool(const std::string&)>& match, size_t from,
                                       milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  // The lock is held while match runs, so match must not call back into this LineLog, because the
  // mutex is not recursive.
  std::unique_lock lock(mu_);
  size_t next = from;
  for (;;) {
    // next keeps its position across wakeups, so no line is tested twice.
    for (; next < lines_.size(); next++)
      if (match(lines_[next].text)) return next;
    // A closed log has all its lines, so nothing more can match.
    if (closed_) return std::nullopt;
    // wait_until returns false when the deadline passes with no new line and the log still open.
    if (!cv_.wait_until(lock, deadline, [&] { return closed_ || lines_.size() > next; })) return std::nullopt;
  }
}

std::vector<std::string> environmentWith(const std::vector<std::string>& setEnv,
                                         const std::vector<std::string>& unsetEnv) {
  std::set<std::string> drop(unsetEnv.begin(), unsetEnv.end());
  // A name is the text before the first '='. Names set here are dropped too, so setEnv replaces a
  // variable rather than adding a second entry.
  for (const auto& s : setEnv) drop.insert(s.substr(0, s.find('=')));
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string s = *e;
    if (!drop.count(s.substr(0, s.find('=')))) env.push_back(s);
  }
  // The set entries come last, in the order given.
  env.insert(env.end(), setEnv.begin(), setEnv.end());
  return env;
}

Process::Process(Options options) : name_(options.argv.empty() ? "" : options.argv[0]) {
  int outPipe[2], errPipe[2];
  // A non-empty argv is required before any pipe is made.
  if (options.argv.empty() || ::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> env = environmentWith(options.setEnv, options.unsetEnv);
  std::vector<char*> a, e;
  for (auto& s : options.argv) a.push_back(s.data());
  a.push_back(nullptr);
  // e and a point into env and options.argv, which must stay alive until posix_spawnp returns.
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on fds 1 and 2 only. The pipe's original descriptors close at exec.
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // Its own process group: a signal meant for the test run does not reach it twice.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // A process group of 0 means a new group whose id is the child's pid.
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = posix_spawnp(&pid_, a[0], &fa, &attr, a.data(), e.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // With a failed spawn, started() is false, but both LineLogs are still made, so out() and err()
  // stay valid; with no writer left they read end-of-file and close.
  if (rc != 0) pid_ = -1;
  out_ = std::make_unique<LineLog>(outPipe[0], options.stdoutCopy);
  err_ = std::make_unique<LineLog>(errPipe[0], options.stderrCopy);
}

Process::~Process() {
  // status_ is set once the child has been reaped, so there is nothing left to stop.
  if (pid_ > 0 && !status_) stop();
  // The readers end when the last writer of each pipe (the process and any child it left
  // behind) has gone; out_ and err_ join them.
}

std::optional<int> Process::wait(milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int st = 0;
    // Polls without blocking every 20 ms until the deadline.
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // An exit with code 3 gives 3, and death by SIGTERM (15) gives 143.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    // An error other than EINTR, such as having no such child, gives nothing.
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

int Process::stop(milliseconds grace) {
  if (pid_ <= 0) return -1;
  if (status_) return *status_;
  ::kill(pid_, SIGTERM);
  if (auto st = wait(grace)) return *st;
  ::kill(pid_, SIGKILL);
  if (auto st = wait(milliseconds(10000))) return *st;
  // -1 when the child was not reaped even after SIGKILL.
  return -1;
}

}  // namespace e2e
