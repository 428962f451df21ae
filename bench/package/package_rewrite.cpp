// The package rewrite against plain copies of the same file.
//
//   package_rewrite [directory] [MiB] [pairs]
//
// Builds a synthetic package of at least the given size (default 1024 MiB) in the directory
// (default: a new one under $TMPDIR or /tmp): thousands of entries, most of them stored
// poorly compressible bytes, a quarter deflated text, an Info.plist and a manifest naming
// two sinfs. Then times pairs of steps (default 7 pairs), one after the other:
//   - two copies with cp (the package to a file, that file to another), each timed until
//     its output is on disk (cp, then fsync of the file and of its directory),
//   - Download's finishing step and ReplicateSinf, as the application calls them:
//     completePackage (the metadata entry and the sinfs added to the downloaded file where it
//     stands, which is then synced and renamed to the package, its directory synced) followed
//     by replicateSinf on the package (which finds its sinfs in place).
// Each step starts from the same state: the files of the step before removed, then sync,
// so no step meets dirty pages that another left behind, then as much fresh memory touched
// and freed as the step takes in page cache (see backFreeMemory). Prints every pair and its ratio,
// the median ratio of the rewrite to the two copies with the spread of the ratios (wall
// clock, and CPU time as a check on a busy machine) and the highest peak RSS of this process
// during a rewrite. Goal: a median of at most 0.2 times the two copies, peak RSS under 64 MiB.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/package/complete_package.h"
#include "bench/package/measure.h"
#include "bench/package/synthetic_package.h"
#include "pkg/appstore/package/package.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/zip/zip.h"
#include "tests/support/machine_os.h"

namespace {

using Clock = std::chrono::steady_clock;
using packagebench::die;
using packagebench::Timing;

Timing runCp(const std::string& from, const std::string& to) { return packagebench::runCommand({"cp", from, to}); }

}  // namespace

int main(int argc, char** argv) {
  bool ownDir = false;
  const std::string dir = packagebench::benchDirectory(argc > 1 ? argv[1] : "", "package-bench", ownDir);
  uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  int pairs = argc > 3 ? std::atoi(argv[3]) : 7;
  if (mib == 0 || pairs < 1) die("usage: package_rewrite [directory] [MiB] [pairs]");
  const std::string source = dir + "/source.ipa";
  const std::string copyA = dir + "/copy-a.ipa", copyB = dir + "/copy-b.ipa";
  const std::string tmpPath = dir + "/Bench.ipa.tmp", package = dir + "/Bench.ipa";

  auto t0 = Clock::now();
  packagebench::SyntheticPackage built = packagebench::buildPackage(source, mib << 20);
  std::printf("package: %.1f MiB, %zu entries, built in %.2f s\n", built.bytes / 1048576.0, built.entries,
              std::chrono::duration<double>(Clock::now() - t0).count());

  auto os = util::NewOperatingSystem();
  appstore::Account account;
  account.Email = "bench@example.com";
  plist::PlistValue metadata(plist::PlistValue::Dict{{"bundleShortVersionString", plist::PlistValue("1.0")},
                                                     {"itemId", plist::PlistValue(int64_t{123456789})}});
  std::vector<appstore::Sinf> sinfs = {{1, std::string(1024, 'a')}, {2, std::string(1024, 'b')}};

  // Each step puts two packages into the page cache; so much free memory is made ready for it.
  const uint64_t stepMemory = std::min<uint64_t>(2 * built.bytes + (uint64_t{256} << 20),
                                                 uint64_t(::sysconf(_SC_AVPHYS_PAGES)) * ::sysconf(_SC_PAGESIZE) / 2);
  auto settle = [&] {
    ::sync();
    packagebench::backFreeMemory(stepMemory);
  };
  // Every timed step writes fresh files, as a download does, after sync.
  auto removeAll = [&] {
    for (const auto& p : {copyA, copyB, tmpPath, package}) std::filesystem::remove(p);
  };
  auto copy = [&](const std::string& from, const std::string& to) {
    double cpuStart = packagebench::selfCpu();
    auto start = Clock::now();
    Timing t = runCp(from, to);
    packagebench::syncToDisk(to);
    t.wall = std::chrono::duration<double>(Clock::now() - start).count();
    t.cpu += packagebench::selfCpu() - cpuStart;
    return t;
  };
  (void)runCp(source, copyA);  // warm the page cache
  const long rssBefore = packagebench::peakRssKiB();
  long rss = 0;  // the highest peak RSS of the rewrites
  std::vector<double> copyWall, copyCpu, rewriteWall, rewriteCpu, ratioWall, ratioCpu;
  for (int pair = 0; pair < pairs; ++pair) {
    removeAll();
    settle();
    Timing copies = copy(source, copyA);
    copies += copy(copyA, copyB);

    // The downloaded file is the temporary path of the rewrite.
    std::filesystem::remove(copyA);
    std::filesystem::rename(copyB, tmpPath);
    settle();
    packagebench::resetPeakRss();
    double cpuStart = packagebench::selfCpu();
    auto start = Clock::now();
    packagebench::completePackage(*os, metadata, account, sinfs, tmpPath, package);
    auto patched = Clock::now();
    if (auto ok = appstore::replicateSinf(*os, sinfs, package); !ok) die("replicateSinf: " + ok.error().text());
    auto end = Clock::now();
    Timing rewrite{std::chrono::duration<double>(end - start).count(), packagebench::selfCpu() - cpuStart};
    rss = std::max(rss, packagebench::peakRssKiB());

    copyWall.push_back(copies.wall);
    copyCpu.push_back(copies.cpu);
    rewriteWall.push_back(rewrite.wall);
    rewriteCpu.push_back(rewrite.cpu);
    ratioWall.push_back(rewrite.wall / copies.wall);
    ratioCpu.push_back(rewrite.cpu / copies.cpu);
    std::printf(
        "pair %d: two copies %.3f s (cpu %.3f s), rewrite + sinfs %.3f s (cpu %.3f s; completePackage %.3f s, "
        "replicateSinf %.3f s), ratio %.2f\n",
        pair + 1, copies.wall, copies.cpu, rewrite.wall, rewrite.cpu,
        std::chrono::duration<double>(patched - start).count(), std::chrono::duration<double>(end - patched).count(),
        ratioWall.back());
    std::fflush(stdout);
  }

  // The finished package: every entry, then the metadata entry, then the two sinfs.
  auto reader = zip::Reader::openFile(testsupport::machineOS(), package);
  if (!reader) die("cannot read the finished package: " + reader.error().text());
  const auto& entries = reader->entries();
  if (entries.size() != built.entries + 3 || entries[entries.size() - 3].name != "iTunesMetadata.plist" ||
      entries.back().name != "Payload/Bench.app/PlugIns/Ext.appex/SC_Info/Ext.sinf")
    die("the finished package does not hold the expected entries");
  auto sourceReader = zip::Reader::openFile(testsupport::machineOS(), source);
  if (!sourceReader) die("cannot read the source package: " + sourceReader.error().text());
  for (size_t i = 0; i < built.entries; ++i) {
    const auto &a = sourceReader->entries()[i], &b = entries[i];
    if (a.name != b.name || a.crc32 != b.crc32 || a.compressedSize != b.compressedSize ||
        a.uncompressedSize != b.uncompressedSize)
      die("entry " + std::to_string(i) + " of the finished package differs from the source");
  }

  using packagebench::median;
  const double ratio = median(ratioWall);
  std::printf("median of %d pairs: two copies %.3f s (cpu %.3f s), rewrite + sinfs %.3f s (cpu %.3f s)\n", pairs,
              median(copyWall), median(copyCpu), median(rewriteWall), median(rewriteCpu));
  std::printf("ratio to two copies: median %.2f wall (goal <= 0.20) %s, spread %.2f to %.2f; median %.2f cpu\n", ratio,
              ratio <= 0.2 ? "ok" : "MISSED", *std::min_element(ratioWall.begin(), ratioWall.end()),
              *std::max_element(ratioWall.begin(), ratioWall.end()), median(ratioCpu));
  std::printf("peak RSS of the rewrites: %.1f MiB (%.1f MiB before them; goal < 64 MiB) %s\n", rss / 1024.0,
              rssBefore / 1024.0, rss < 64 * 1024 ? "ok" : "MISSED");

  for (const auto& p : {source, copyA, copyB, tmpPath, package}) std::filesystem::remove(p);
  if (ownDir) std::filesystem::remove(dir);
  return 0;
}
