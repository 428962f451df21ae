// Time to the first page: the application (the tests' program, which reports its pages) from
// its start to its first page ("busy"), against the bare window (bare_window.cpp: GLFW,
// OpenGL 3.2, ImGui with its default font) from its start to its first frame. Both report
// on standard error once their first frame is laid out. They start alternately under one Xvfb
// of this benchmark, each once the server is idle, with a new empty HOME and an English
// locale; one pair first warms the caches and is not counted. Prints each median, the runs, the
// ratio of the medians and its 95 % interval.
//
// On a virtual machine one start of either program can take 10-20 % longer than the next, and
// the machine moves between a quicker and a slower state within a run, so the ratio of the
// medians of 15 rounds moved by up to 0.07 between runs of the same two programs. The interval
// (a bootstrap over the rounds, with a fixed seed) says how far this run's ratio can be
// trusted: at 41 rounds it was 0.06 to 0.15 wide on such a machine.
//
//   start_bench [rounds [application [bare window]]]
//
// rounds defaults to 41; the programs default to the ones of this build tree.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/median.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Every wait of the benchmark ends: a program that shows nothing in this time fails it.
constexpr auto kDeadline = std::chrono::seconds(30);

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "start_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // the child's standard error, or its -displayfd for Xvfb
};

// Starts argv with fd 0 on /dev/null, fd 1 on /dev/null and childFd on a pipe whose read end
// is returned; the child leads its own process group.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int childFd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) die("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (childFd != 1 && childFd != 2) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], childFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> a, e;
  for (const auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  Child c;
  int rc = posix_spawnp(&c.pid, a[0], &fa, &attr, a.data(), e.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  if (rc != 0) die("cannot start " + args[0] + ": " + std::strerror(rc));
  c.out = p[0];
  return c;
}

// Reads fd line by line until a line equals want; false on end of file or at the deadline.
bool waitForLine(int fd, const std::string& want, Clock::time_point deadline) {
  std::string buf;
  for (;;) {
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      if (buf.compare(0, nl, want) == 0 && nl == want.size()) return true;
      buf.erase(0, nl + 1);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    int n = poll(&pfd, 1, int(std::min<long long>(left, INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char chunk[4096];
    ssize_t r = read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf.append(chunk, size_t(r));
  }
}

void stop(Child& c) {
  if (c.pid > 0) {
    kill(-c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
  }
  if (c.out >= 0) close(c.out);
  c = {};
}

// Xvfb on a display it picks itself (-displayfd).
Child startXvfb(std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.push_back(*e);
  Child x = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, env, 3);
  std::string number;
  auto deadline = Clock::now() + kDeadline;
  while (number.empty() || number.back() != '\n') {
    pollfd pfd{x.out, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || poll(&pfd, 1, int(left)) <= 0) die("Xvfb did not report its display");
    char c;
    if (read(x.out, &c, 1) != 1) die("Xvfb ended before it reported its display");
    number += c;
  }
  number.pop_back();
  display = ":" + number;
  return x;
}

// The environment of this process with HOME, DISPLAY and an English locale set.
std::vector<std::string> childEnvironment(const std::string& home, const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string s = *e;
    std::string name = s.substr(0, s.find('='));
    if (name == "HOME" || name == "DISPLAY" || name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0)
      continue;
    env.push_back(s);
  }
  env.push_back("HOME=" + home);
  env.push_back("DISPLAY=" + display);
  env.push_back("LANG=en_US.UTF-8");
  return env;
}

// The CPU time the process has used, in clock ticks, or -1 when it cannot be read.
long long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; i++) {  // fields 14 and 15 of stat
    if (i == 14) utime = std::atoll(f.c_str());
    if (i == 15) stime = std::atoll(f.c_str());
  }
  return utime + stime;
}

// Waits until the X server has used no CPU time for 100 ms, at most 2 s. A program that was
// just stopped leaves the server freeing its window and its connection; a start that met that
// work took up to twice as long, and which program met it was chance.
void settle(pid_t xserver) {
  auto deadline = Clock::now() + std::chrono::seconds(2);
  long long last = cpuTicks(xserver);
  int quiet = 0;
  while (quiet < 5 && Clock::now() < deadline) {
    usleep(20000);
    long long now = cpuTicks(xserver);
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
}

// Milliseconds from the start of program to its line on standard error, once the X server is
// idle.
double timeToLine(const std::string& program, const std::string& line, const std::string& display, pid_t xserver,
                  const fs::path& scratch, int run) {
  settle(xserver);
  fs::path home = scratch / ("home" + std::to_string(run));
  fs::create_directories(home);
  auto env = childEnvironment(home.string(), display);
  auto t0 = Clock::now();
  Child c = spawn({program}, env, 2);
  bool seen = waitForLine(c.out, line, t0 + kDeadline);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  stop(c);
  std::error_code ec;
  fs::remove_all(home, ec);
  if (!seen) die(program + " did not print \"" + line + "\"");
  return ms;
}

std::string runs(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += (s.empty() ? "" : " ") + std::to_string(int(x + 0.5));
  return s;
}

// The 2.5 and 97.5 percentiles of the ratio of the medians when the rounds are drawn again
// with replacement; a round keeps its two starts together.
std::pair<double, double> ratioInterval(const std::vector<double>& app, const std::vector<double>& bare) {
  constexpr int kResamples = 2000;
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  auto next = [&state] {  // xorshift64: the same draws in every run
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<double> ratios, a(app.size()), b(bare.size());
  for (int r = 0; r < kResamples; r++) {
    for (size_t i = 0; i < app.size(); i++) {
      size_t k = size_t(next() % app.size());
      a[i] = app[k];
      b[i] = bare[k];
    }
    ratios.push_back(bench::median(a) / bench::median(b));
  }
  std::sort(ratios.begin(), ratios.end());
  return {ratios[size_t(kResamples * 0.025)], ratios[size_t(kResamples * 0.975)]};
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
  if (rounds < 1) die("rounds must be at least 1");
  fs::path self = fs::canonical("/proc/self/exe").parent_path();
  std::string app = argc > 2 ? argv[2] : (self / "../../app/wendlecroft_test").lexically_normal().string();
  std::string bare = argc > 3 ? argv[3] : (self / "bare_window").string();
  for (const auto& p : {app, bare})
    if (access(p.c_str(), X_OK) != 0) die(p + " is not an executable (build it first)");

  fs::path scratch = fs::temp_directory_path() / ("start_bench." + std::to_string(getpid()));
  fs::create_directories(scratch);
  std::string display;
  Child xvfb = startXvfb(display);

  std::printf("cores online: %ld, load average before: %s\n", sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str());
  std::fflush(stdout);
  const std::string kAppLine = "probe page=busy", kBareLine = "frame";
  int run = 0;
  timeToLine(bare, kBareLine, display, xvfb.pid, scratch, run++);  // warm-up pair
  timeToLine(app, kAppLine, display, xvfb.pid, scratch, run++);
  std::vector<double> bareMs, appMs;
  for (int i = 0; i < rounds; i++) {
    bareMs.push_back(timeToLine(bare, kBareLine, display, xvfb.pid, scratch, run++));
    appMs.push_back(timeToLine(app, kAppLine, display, xvfb.pid, scratch, run++));
  }
  stop(xvfb);
  std::error_code ec;
  fs::remove_all(scratch, ec);

  double b = bench::median(bareMs), a = bench::median(appMs);
  std::printf("bare window, start to first frame: median %.0f ms (%s)\n", b, runs(bareMs).c_str());
  std::printf("application, start to first page \"busy\": median %.0f ms (%s)\n", a, runs(appMs).c_str());
  auto [low, high] = ratioInterval(appMs, bareMs);
  std::printf("ratio application / bare window: %.2f (95 %% interval %.2f to %.2f, %d rounds)\n", a / b, low, high,
              rounds);
  std::printf("load average after: %s\n", loadAverage().c_str());
  return 0;
}
