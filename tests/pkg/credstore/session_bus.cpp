/*
 * Starts a private dbus-daemon and a gnome-keyring-daemon as child processes for the tests.
 * SessionBus writes a bus configuration that listens on a unix socket in its temporary folder,
 * spawns dbus-daemon, and reads the printed address from a pipe for up to 20 s. KeyringDaemon
 * needs a bus with an address: it isolates the daemon's home and runtime folders under the bus
 * folder, and feeds the keyring password on standard input. It then exports the bus address into
 * this process and polls the Secret Service probe until it answers or the daemon exits. Both
 * destructors stop their child with SIGTERM and fall back to SIGKILL after about two seconds.
 */
#include "tests/pkg/credstore/session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "pkg/credstore/secretservice.h"

// The whole environment of this process is copied for dbus-daemon.
extern char** environ;

namespace credstoretest {

namespace {

// Finds name on PATH (before forking, so the child only calls async-signal-safe functions).
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset or empty PATH falls back to the usual system folders.
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // Using <= lets a trailing colon yield one more, empty entry: for "/a:" the candidates are
  // "/a/name" and then "/name".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Starts argv with env; stdinFd/stdoutFd/stderrFd become 0/1/2 (stdinFd -1: /dev/null).
// The child is sent SIGTERM when this process ends, even by a crash, so no daemon
// outlives a failed test.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdinFd, int stdoutFd,
            int stderrFd, std::string* error) {
  std::string program = onPath(argv[0]);
  if (program.empty()) {
    *error = "cannot start " + argv[0] + ": not found on PATH";
    return -1;
  }
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    *error = "cannot start " + argv[0] + ": " + std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    // With stdinFd -1, /dev/null is opened in the child and becomes standard input.
    int in = stdinFd >= 0 ? stdinFd : ::open("/dev/null", O_RDONLY);
    // dup2 clears close-on-exec on the new descriptor, so a log opened with O_CLOEXEC still
    // reaches the program as stdout or stderr.
    if (::dup2(in, 0) < 0 || ::dup2(stdoutFd, 1) < 0 || ::dup2(stderrFd, 2) < 0) ::_exit(127);
    ::execve(program.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // 100 polls of 20 ms give the child about two seconds to exit on SIGTERM; the blocking waitpid
  // after SIGKILL then reaps it in every case.
  for (int i = 0; i < 100; ++i) {
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

SessionBus::SessionBus() {
  const std::string config = dir_ / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:dir="
                        << dir_.path()
                        << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    error_ = "pipe failed";
    return;
  }
  int log = ::open((dir_ / "bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> env;
  // dbus-daemon gets the whole environment of this process.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  pid_ = spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"}, env, -1,
               pipeFds[1], log, &error_);
  ::close(pipeFds[1]);
  ::close(log);
  if (pid_ > 0) {
    // The address is the first line on its standard output.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polling in 100 ms steps lets the 20 s deadline be checked even when nothing arrives; a read
    // of 0 or an error ends the wait early.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      struct pollfd p = {pipeFds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    if (line.find('\n') != std::string::npos) {
      // Anything after the first newline is dropped.
      address_ = line.substr(0, line.find('\n'));
    } else {
      error_ = "dbus-daemon printed no address: " + readAll(dir_ / "bus.log");
    }
  }
  ::close(pipeFds[0]);
}

SessionBus::~SessionBus() { stop(pid_); }

void SessionBus::exportAddress() const { ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1); }

KeyringDaemon::KeyringDaemon(const SessionBus& bus) {
  if (bus.address().empty()) {
    error_ = "no session bus: " + bus.error();
    return;
  }
  // Errors from mkdir are ignored; if a folder is missing, the daemon fails later and its log is
  // reported.
  const std::string home = bus.dir() + "/home", runtime = bus.dir() + "/run";
  ::mkdir(home.c_str(), 0700);
  ::mkdir(runtime.c_str(), 0700);
  std::vector<std::string> env = {
      "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
      "HOME=" + home,
      "XDG_DATA_HOME=" + home + "/data",
      "XDG_CONFIG_HOME=" + home + "/config",
      "XDG_RUNTIME_DIR=" + runtime,
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
  };
  int pipeFds[2];
  // With O_CLOEXEC the write end is closed at exec in the child, so the daemon's stdin reaches end
  // of input once the parent closes its end; the read end survives as descriptor 0 through dup2.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  const std::string logPath = bus.dir() + "/keyring.log";
  int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env, pipeFds[0], log, log,
               &error_);
  ::close(pipeFds[0]);
  ::close(log);
  // The password of the login keyring, then end of input.
  const char password[] = "test-keyring-password";
  // Subtracting 1 from sizeof leaves out the string's terminating NUL.
  if (pid_ > 0 && ::write(pipeFds[1], password, sizeof password - 1) < 0) error_ = "cannot hand over the password";
  ::close(pipeFds[1]);
  if (pid_ <= 0) return;

  // Ready when the Secret Service answers on the bus (this process must use that bus).
  bus.exportAddress();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each probe may take up to 500 ms, so the 20 s deadline allows at most about 33 rounds with
    // the 100 ms sleep between them.
    if (credstore::secretServiceAvailable(*util::NewOperatingSystem(), std::chrono::milliseconds(500))) return;
    int status;
    // A daemon that exited is reaped here, and pid_ is set to -1 so the destructor sends no signal
    // to a reused process ID.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "gnome-keyring-daemon ended: " + readAll(logPath);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_ = "gnome-keyring-daemon did not answer: " + readAll(logPath);
}

KeyringDaemon::~KeyringDaemon() { stop(pid_); }

}  // namespace credstoretest

// GLib, GIO and libsecret are not built with the thread sanitizer, so it cannot see their
// own locking (their D-Bus worker thread frees what the caller's thread allocated).
// Reports from inside them are not about our code.
extern "C" const char* __tsan_default_suppressions() {
  // The called_from_lib entries drop reports raised from inside these libraries, and the race
  // entries drop races whose stacks pass through them.
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libsecret-1.so.0\n"
         "race:libglib-2.0.so.0\n"
         "race:libgio-2.0.so.0\n"
         "race:libgobject-2.0.so.0\n"
         "race:libsecret-1.so.0\n";
}
