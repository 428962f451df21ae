// The package rewrite of a package with many small entries, for /usr/bin/time -v.
//
//   package_entries build PACKAGE [ENTRIES]   writes a synthetic package (default 300,005 entries)
//   package_entries rewrite PACKAGE           completePackage (the metadata entry and two sinfs
//                                             added to PACKAGE, which becomes PACKAGE.ipa) and
//                                             replicateSinf on PACKAGE.ipa
//
// The rewrite prints its wall-clock time, the peak RSS of the process and the entries of the
// finished package, which should be those of the package plus three (the metadata entry and
// two sinfs). Run the two commands apart so that the build does not count in the figures:
//   package_entries build /tmp/many.ipa.tmp && /usr/bin/time -v package_entries rewrite /tmp/many.ipa.tmp
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

using packagebench::die;

size_t entriesOf(const std::string& path) {
  auto reader = zip::Reader::openFile(testsupport::machineOS(), path);
  if (!reader) die("cannot read " + path + ": " + reader.error().text());
  return reader->entries().size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc < 3 || (command != "build" && command != "rewrite"))
    die("usage: package_entries build PACKAGE [ENTRIES] | package_entries rewrite PACKAGE");
  const std::string path = argv[2];
  if (command == "build") {
    const size_t entries = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 300005;
    if (entries < 3) die("a package has at least 3 entries here");
    auto built = packagebench::buildManyEntries(path, entries);
    std::printf("package: %.1f MiB, %zu entries\n", built.bytes / 1048576.0, built.entries);
    return 0;
  }

  const size_t before = entriesOf(path);
  const std::string package = path + ".ipa";
  auto os = util::NewOperatingSystem();
  appstore::Account account;
  account.Email = "bench@example.com";
  const plist::PlistValue metadata(plist::PlistValue::Dict{{"bundleShortVersionString", plist::PlistValue("1.0")}});
  const std::vector<appstore::Sinf> sinfs = {{1, std::string(1024, 'a')}, {2, std::string(1024, 'b')}};

  const auto start = std::chrono::steady_clock::now();
  packagebench::completePackage(*os, metadata, account, sinfs, path, package);
  if (auto ok = appstore::replicateSinf(*os, sinfs, package); !ok) die("replicateSinf: " + ok.error().text());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t after = entriesOf(package);
  std::printf("rewrite of %zu entries: %.3f s, peak RSS %.1f MiB; the finished package holds %zu entries (%s)\n",
              before, seconds, packagebench::peakRssKiB() / 1024.0, after,
              after == before + 3 ? "all of them" : "ENTRIES LOST");
  return after == before + 3 ? 0 : 1;
}
