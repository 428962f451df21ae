// What the package benchmarks measure with: wall and CPU time of a child program, the CPU
// time and peak RSS of this process, and a scratch directory.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/median.h"

namespace packagebench {

// Prints "<program>: <what>" on standard error and exits with status 1.
[[noreturn]] void die(const std::string& what);

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  Timing& operator+=(const Timing& o) {
    wall += o.wall;
    cpu += o.cpu;
    return *this;
  }
};

double cpuSeconds(const rusage& ru);
// User + system seconds of this process so far (every thread).
double selfCpu();
// User + system seconds of the calling thread so far.
double threadCpu();
// Peak resident set size of this process in KiB, since its start or the last resetPeakRss.
long peakRssKiB();
// Starts the peak resident set size anew from the present one (Linux, /proc/self/clear_refs).
void resetPeakRss();

using bench::median;

// Touches that many bytes of fresh anonymous memory, page by page, and frees them again, so
// that the step that follows finds as much free memory already backed by the machine. In a
// virtual machine that hands freed memory back to its host (free page reporting), the first
// touch of such memory costs the host a fault per page: a step that happens to take memory
// freed seconds ago runs up to a second per GiB faster than one that takes memory freed long
// before. Called before each timed step, every step starts from the same state of memory.
// The touched memory counts in the peak RSS: resetPeakRss after it.
void backFreeMemory(uint64_t bytes);

// Writes the file's data and its directory entry to disk (fsync of both); exits the
// benchmark on failure.
void syncToDisk(const std::string& path);

// Runs the program (looked up in PATH) with its arguments and waits for it; exits the
// benchmark when it cannot start or does not exit with status 0.
Timing runCommand(const std::vector<std::string>& args);

// The directory given, created when missing, or a new one under $TMPDIR (or /tmp) named
// after the benchmark. `created` tells whether the caller should remove it at the end.
std::string benchDirectory(const std::string& given, const std::string& name, bool& created);

}  // namespace packagebench
