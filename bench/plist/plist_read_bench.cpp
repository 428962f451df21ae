// Long property lists read as the store client reads them.
//
//   cmake -S . -B build-bench -G Ninja -DWENDLECROFT_BUILD_BENCH=ON
//   cmake --build build-bench -j4 --target plist_read_bench
//   build-bench/bench/plist/plist_read_bench [rounds]
//
// Two comparisons, each timed in rounds (default 9) that alternate which side goes first:
//   - ticket: a download ticket whose version list holds 200,000 integers, as
//     the typed client decodes it (parse, downloadResult) and ListVersions reads it (the
//     text of each identifier), from its binary form against its XML form. Goal: binary at
//     most 3 times XML (libplist's binary reader walked i nodes to hand out element i).
//   - rewrite: replicateSinf of a small package whose binary Info.plist holds an array of
//     100,000 strings against the same package with a one-element array.
//     Goal: well under a second.
// Prints the median milliseconds of each side, the ratio of the medians and the spread of
// the per-round ratios.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/median.h"
#include "pkg/appstore/answers.h"
#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/appstore_replicate_sinf.h"
#include "pkg/http/client.h"
#include "pkg/http/payload.h"
#include "pkg/plist/plist.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/zip/zip.h"

namespace {

using Clock = std::chrono::steady_clock;
using http::PlistValue;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "plist_read_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T orDie(util::Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().text());
  return std::move(*r);
}

void orDie(const util::Status& s, const char* what) {
  if (!s) die(std::string(what) + ": " + s.error().text());
}

double millis(const std::function<void()>& step) {
  auto t0 = Clock::now();
  step();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs the steps a and b (each returns the milliseconds of its timed part) in rounds,
// alternating which goes first; prints both medians and their ratio.
void compare(const char* name, const char* aName, const std::function<double()>& a, const char* bName,
             const std::function<double()>& b, int rounds) {
  a(), b();  // untimed: caches and allocator warm
  std::vector<double> as, bs, ratios;
  for (int i = 0; i < rounds; ++i) {
    double ta, tb;
    if (i % 2)
      tb = b(), ta = a();
    else
      ta = a(), tb = b();
    as.push_back(ta), bs.push_back(tb), ratios.push_back(ta / tb);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("%s: %s %.1f ms, %s %.1f ms (medians of %d rounds); ratio %.2f (rounds %.2f to %.2f)\n", name, aName,
              bench::median(as), bName, bench::median(bs), rounds, bench::median(as) / bench::median(bs),
              ratios.front(), ratios.back());
}

// ---- the ticket ----

PlistValue ticket(size_t versions) {
  PlistValue::Array ids;
  ids.reserve(versions);
  for (size_t i = 0; i < versions; ++i) ids.emplace_back(static_cast<int64_t>(800000000 + (i * 7919) % versions));
  PlistValue::Dict meta{{"softwareVersionExternalIdentifier", PlistValue(int64_t{800000000})},
                        {"bundleShortVersionString", PlistValue("1.0")}};
  meta.emplace("softwareVersionExternalIdentifiers", std::move(ids));
  PlistValue::Dict item{{"URL", PlistValue("https://store.test/a.ipa")}, {"md5", PlistValue("0123")}};
  item.emplace("metadata", std::move(meta));
  PlistValue::Dict top;
  top.emplace("songList", PlistValue::Array{PlistValue(std::move(item))});
  return PlistValue(std::move(top));
}

// The answer as the typed client decodes it and ListVersions reads it.
void readTicket(const std::string& body, size_t versions) {
  auto value = orDie(http::detail::decodePlistBody(body, 200), "decoding the ticket");
  auto answer = orDie(appstore::downloadResult::fromPlist(value), "reading the ticket");
  const auto& meta = answer.Items.at(0).Metadata;
  const auto* list = meta.at("softwareVersionExternalIdentifiers").array();
  std::vector<std::string> ids;
  for (const auto& v : *list) ids.push_back(appstore::metadataText(v));
  if (ids.size() != versions) die("the ticket lost identifiers");
}

// ---- the package ----

void writePackage(const std::string& path, const std::string& infoPlist) {
  std::filesystem::remove(path);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) die("cannot create " + path);
  {
    auto w = orDie(util::zip::Writer::onFd(fd), "starting the package");
    orDie(w.create("Payload/Bench.app/Info.plist"), "writing the package");
    orDie(w.write(infoPlist), "writing the package");
    orDie(w.create("Payload/Bench.app/Bench"), "writing the package");
    orDie(w.write(std::string(4096, 'B')), "writing the package");
    orDie(w.finish(), "finishing the package");
  }
  ::close(fd);
}

std::string infoPlist(size_t elements) {
  PlistValue::Dict info{{"CFBundleExecutable", PlistValue("Bench")},
                        {"CFBundleIdentifier", PlistValue("com.example.bench")}};
  PlistValue::Array icons;
  for (size_t i = 0; i < elements; ++i) icons.emplace_back("AppIcon" + std::to_string(i));
  info.emplace("CFBundleIconFiles", std::move(icons));
  return orDie(http::writeBinaryPlist(PlistValue(std::move(info))), "writing the Info.plist");
}

constexpr size_t kVersions = 200000;
constexpr size_t kElements = 100000;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  if (argc > 2 || rounds < 1) die("usage: plist_read_bench [rounds]");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured

  const PlistValue t = ticket(kVersions);
  const std::string binary = orDie(http::writeBinaryPlist(t), "writing the ticket");
  const std::string xml = orDie(http::writeXMLPlist(t), "writing the ticket as XML");
  std::printf("ticket: %zu versions, binary %zu bytes, XML %zu bytes\n", kVersions, binary.size(), xml.size());
  compare(
      "ticket", "binary", [&] { return millis([&] { readTicket(binary, kVersions); }); }, "XML",
      [&] { return millis([&] { readTicket(xml, kVersions); }); }, rounds);

  std::string dir =
      (std::filesystem::temp_directory_path() / ("plist-read-bench-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string longInfo = infoPlist(kElements), shortInfo = infoPlist(1);
  auto os = util::NewOperatingSystem();
  const appstore::ReplicateSinfInput longInput{.Sinfs = {{.ID = 0, .Data = "sinf"}}, .PackagePath = dir + "/long.ipa"};
  const appstore::ReplicateSinfInput shortInput{.Sinfs = {{.ID = 0, .Data = "sinf"}},
                                                .PackagePath = dir + "/short.ipa"};
  std::printf("rewrite: Info.plist with %zu elements, %zu bytes\n", kElements, longInfo.size());
  // Each rewrite starts from a fresh package, written before its timed part.
  auto rewrite = [&](const appstore::ReplicateSinfInput& in, const std::string& info) {
    return [&os, &in, &info] {
      writePackage(in.PackagePath, info);
      return millis([&] { orDie(appstore::replicateSinf(*os, in), "replicateSinf"); });
    };
  };
  compare("rewrite", "long Info.plist", rewrite(longInput, longInfo), "short Info.plist",
          rewrite(shortInput, shortInfo), rounds);
  std::filesystem::remove_all(dir);
  return 0;
}
