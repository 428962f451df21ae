/*
 * Measuring helpers for the benchmarks: CPU time and peak RSS from getrusage or the thread clock,
 * child programs spawned and reaped with their usage, memory pre-faulted and files synced so timed
 * steps start alike. Each failure here ends the process through die.
 */
#include "bench/package/measure.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// posix_spawnp takes the environment explicitly; passing this process's environ gives the child
// the same PATH and variables.
extern char** environ;

namespace packagebench {

void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

double cpuSeconds(const rusage& ru) {
  // Seconds and microseconds are summed apart: user 1 s 600000 µs plus system 2 s 500000 µs gives
  // 3 + 1.1 = 4.1 s.
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double selfCpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return cpuSeconds(ru);
}

double threadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

long peakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void resetPeakRss() {
  int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  // Writing 5 to clear_refs resets the peak resident size to the current one; a failed open or
  // short write exits.
  if (fd < 0 || ::write(fd, "5", 1) != 1) die(std::string("cannot reset the peak RSS: ") + std::strerror(errno));
  ::close(fd);
}

void backFreeMemory(uint64_t bytes) {
  const long page = ::sysconf(_SC_PAGESIZE);
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) die(std::string("cannot map memory: ") + std::strerror(errno));
  auto* memory = static_cast<volatile char*>(p);
  // One write per page faults each page in, and volatile keeps the writes from being dropped, so
  // the memory is really backed before munmap.
  for (uint64_t at = 0; at < bytes; at += page) memory[at] = 1;
  ::munmap(p, bytes);
}

void syncToDisk(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent, so "." syncs the current directory instead.
  for (const std::string& p : {path, dir.empty() ? std::string(".") : dir}) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open " + p + ": " + std::strerror(errno));
    if (::fsync(fd) != 0) die("cannot sync " + p + ": " + std::strerror(errno));
    ::close(fd);
  }
}

Timing runCommand(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) die("cannot start " + args[0]);
  int status = 0;
  rusage ru{};
  // wait4 fills in the child's own rusage, so the returned cpu counts only the child, not this
  // process.
  if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0] + " failed");
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpuSeconds(ru)};
}

std::string benchDirectory(const std::string& given, const std::string& name, bool& created) {
  created = given.empty();
  if (!given.empty()) {
    std::filesystem::create_directories(given);
    return given;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) die("mkdtemp failed");
  return tmpl;
}

}  // namespace packagebench
