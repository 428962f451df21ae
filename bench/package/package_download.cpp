// The package download through our HTTP layer against the curl command line, both fetching
// the same package from the fake store over HTTPS on loopback.
//
//   cmake -S . -B build-bench -G Ninja -DWENDLECROFT_BUILD_TESTS=ON -DWENDLECROFT_BUILD_BENCH=ON
//   cmake --build build-bench -j4 --target package_download_bench
//   build-bench/bench/package/package_download_bench [--mib N] [--reps N] [--dir DIRECTORY]
//
// Builds a synthetic package of at least N MiB (default 1024) in the directory (default: a
// new one under $TMPDIR or /tmp) and serves it from the fake store (a scenario with one
// account that owns one app whose only version is that package). The store hosts resolve to
// 127.0.0.1 through the test settings and the test CA. Then, in one run, after one untimed
// transfer of each kind, it times per round (default 5 rounds, alternating which goes first):
//   - ours: appstore::downloadFile, the transfer to disk of Download (the HTTP client's
//     streamed Do, the body read in chunks and written to a new file), without the rewrite,
//   - curl: `curl --cacert <ca> --resolve <host>:<port>:127.0.0.1 -o <file> <url>` with the
//     store's User-Agent, which the fake store does not need but our client sends,
//   - for reference, the whole Download (ticket, transfer and rewrite), with a progress
//     indicator as the application passes one.
// Every timed step writes a fresh file and starts after sync, so none pays for the writeback
// of the step before. Prints each round, the median MB/s (10^6 bytes) of each, the ratio
// ours/curl (goal: at least 0.90), the CPU seconds of the downloading side (our calling
// thread; curl's process) and of the fake store's serving thread, and the peak RSS of this
// process (which includes the fake store). The outputs of the last round are compared with
// the package byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/package/measure.h"
#include "bench/package/synthetic_package.h"
#include "pkg/appstore/appstore.h"
#include "pkg/appstore/appstore_record.h"
#include "pkg/http/client.h"
#include "pkg/http/cookiejar.h"
#include "pkg/util/machine.h"
#include "pkg/util/operatingsystem.h"
#include "tests/fakes/store/fake_store.h"
#include "tests/fakes/store/scenario.h"
#include "tests/support/https_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using packagebench::die;
using packagebench::median;

constexpr int64_t kAppId = 42;
constexpr int64_t kVersionId = 800;
constexpr const char* kDsid = "1000000001";

// The device identifier of the ticket comes from here; no interface is read.
class benchMachine : public util::Machine {
 public:
  std::string HomeDirectory() const override { return ""; }
  util::Result<std::string> MacAddress() const override { return std::string("a4:83:e7:0b:1c:2d"); }
  util::Result<std::string> ReadPassword(int) const override { return util::fail(util::newError("no terminal")); }
};

// Counts what the application's progress bar would be told.
class countingProgress : public appstore::ProgressIndicator {
 public:
  void SetMax(int64_t bytes) override { max = bytes; }
  void Add(int64_t bytes) override { sum += bytes; }
  int64_t max = -1, sum = 0;
};

struct Sample {
  double wall = 0;    // seconds
  double client = 0;  // CPU seconds of the downloading side
  double server = 0;  // CPU seconds of the fake store
};

double mbPerSecond(uint64_t bytes, double seconds) { return bytes / 1e6 / seconds; }

void checkSize(const std::string& path, uint64_t want, const char* who) {
  std::error_code ec;
  auto got = std::filesystem::file_size(path, ec);
  if (ec || got != want)
    die(std::string(who) + " wrote " + (ec ? ec.message() : std::to_string(got) + " bytes") + " to " + path +
        ", want " + std::to_string(want) + " bytes");
}

void checkSame(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) die("cannot read " + a + " or " + b);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
      die(b + " differs from " + a);
    if (fa.gcount() == 0) return;
  }
}

struct Options {
  std::string dir;
  uint64_t mib = 1024;
  int reps = 5;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--mib") {
      o.mib = std::strtoull(value().c_str(), nullptr, 10);
    } else if (a == "--reps") {
      o.reps = std::atoi(value().c_str());
    } else if (a == "--dir") {
      o.dir = value();
    } else {
      die("usage: package_download_bench [--mib N] [--reps N] [--dir DIRECTORY]");
    }
  }
  if (o.mib == 0 || o.mib > 3072) die("--mib takes 1 to 3072");
  if (o.reps < 1) die("--reps takes a positive count");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parseOptions(argc, argv);
  bool ownDir = false;
  const std::string dir = packagebench::benchDirectory(opt.dir, "package-download-bench", ownDir);
  const std::string source = dir + "/source.ipa";
  const std::string oursOut = dir + "/ours.ipa", curlOut = dir + "/curl.ipa", outDir = dir + "/out";
  std::filesystem::create_directories(outDir);

  auto t0 = Clock::now();
  const auto built = packagebench::buildPackage(source, opt.mib << 20);
  std::printf("package: %.1f MiB, %zu entries, built in %.2f s\n", built.bytes / 1048576.0, built.entries,
              std::chrono::duration<double>(Clock::now() - t0).count());

  // The store: one account that owns the app, with a sinf for each of the two paths of the
  // package's manifest, and one version whose package is the file above.
  auto scenario = fakes::Scenario::parse(
      R"({"accounts": [{"appleId": "bench@example.com", "password": "secret", "dsPersonId": ")" + std::string(kDsid) +
          R"(", "owns": [)" + std::to_string(kAppId) + R"(]}],
          "apps": [{"id": )" +
          std::to_string(kAppId) +
          R"(, "bundleId": "com.example.bench", "name": "Bench", "version": "1.0", "price": 0,
                    "sinfs": [{"id": 0, "data": "c2luZiAx"}, {"id": 1, "data": "c2luZiAy"}],
                    "versions": [{"id": )" +
          std::to_string(kVersionId) +
          R"(, "displayVersion": "1.0", "releaseDate": "2024-05-17T00:00:00Z", "package": "source.ipa"}]}]})",
      dir);
  if (!scenario) die("scenario: " + scenario.error().text());
  const std::string pki = testsupport::testPkiDir();
  auto fake = fakes::FakeStore::start({.certPath = pki + "/server.pem", .keyPath = pki + "/server-key.pem"});
  if (!fake) die(fake.error().text());
  (*fake)->setFallback([s = *scenario](const fakes::RecordedRequest& r) { return s->answer(r); });
  const testsupport::LoopbackStore hosts((*fake)->port());
  const std::string url = "https://" + hosts.downloadHost() + "/packages/" + std::to_string(kAppId) + "/" +
                          std::to_string(kVersionId) + ".ipa";
  std::printf("serving %s\n", url.c_str());

  auto jar = http::openCookieJar(util::NewOperatingSystem(), dir + "/cookies");
  if (!jar) die("cookie jar: " + jar.error().text());
  auto os = util::NewOperatingSystem();
  auto client =
      http::NewClient<http::Untyped>(*jar, util::NewOperatingSystem(), hosts.options(), hosts.redirectPolicy());
  // Download reads no keychain item.
  auto store =
      appstore::NewAppStore(nullptr, *jar, os, std::make_shared<benchMachine>(), hosts.hosts(), hosts.options());
  const appstore::Account account{.Email = "bench@example.com",
                                  .PasswordToken = "token-1000000001",
                                  .DirectoryServicesID = kDsid,
                                  .Name = "Bench",
                                  .StoreFront = "143441-1,29",
                                  .Password = ""};
  const appstore::App app{.ID = kAppId, .BundleID = "com.example.bench", .Name = "Bench", .Version = "1.0", .Price = 0};
  const std::string finished = outDir + "/" + appstore::fileName(app, "1.0");

  const std::vector<std::string> curlArgs = {"curl",
                                             "-sS",
                                             "--fail",
                                             "--cacert",
                                             pki + "/ca.pem",
                                             "--resolve",
                                             hosts.downloadHost() + ":127.0.0.1",
                                             "-A",
                                             std::string(http::kUserAgent),
                                             "-o",
                                             curlOut,
                                             url};

  auto fresh = [](const std::string& path) {
    std::filesystem::remove(path);
    ::sync();
  };
  auto runOurs = [&] {
    fresh(oursOut);
    double cpu0 = packagebench::threadCpu(), all0 = packagebench::selfCpu();
    auto start = Clock::now();
    auto file = os->OpenFile(oursOut, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (!file) die("downloadFile: " + file.error().text());
    if (auto got = appstore::downloadFile(*client, url, **file, nullptr); !got)
      die("downloadFile: " + got.error().text());
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double client = packagebench::threadCpu() - cpu0;
    Sample s{wall, client, packagebench::selfCpu() - all0 - client};
    checkSize(oursOut, built.bytes, "downloadFile");
    return s;
  };
  auto runCurl = [&] {
    fresh(curlOut);
    double all0 = packagebench::selfCpu();
    auto t = packagebench::runCommand(curlArgs);
    Sample s{t.wall, t.cpu, packagebench::selfCpu() - all0};
    checkSize(curlOut, built.bytes, "curl");
    return s;
  };
  auto runDownload = [&] {
    fresh(finished);
    auto progress = std::make_shared<countingProgress>();
    double cpu0 = packagebench::threadCpu(), all0 = packagebench::selfCpu();
    auto start = Clock::now();
    auto out = store->Download({.Account = account,
                                .App = app,
                                .OutputPath = outDir,
                                .Progress = progress,
                                .ExternalVersionID = std::to_string(kVersionId)});
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!out) die("Download: " + out.error().text());
    if (out->DestinationPath != finished) die("Download wrote " + out->DestinationPath);
    if (progress->max != static_cast<int64_t>(built.bytes) || progress->sum != progress->max)
      die("Download reported " + std::to_string(progress->sum) + " of " + std::to_string(progress->max) + " bytes");
    double client = packagebench::threadCpu() - cpu0;
    return Sample{wall, client, packagebench::selfCpu() - all0 - client};
  };

  // Untimed: the package and the TLS set-up warm, both programs loaded.
  (void)runOurs();
  (void)runCurl();

  std::vector<Sample> ours, curl, whole;
  auto show = [&](const char* who, const Sample& s) {
    std::printf("  %-8s %7.3f s  %8.1f MB/s  (client cpu %.3f s, server cpu %.3f s)\n", who, s.wall,
                mbPerSecond(built.bytes, s.wall), s.client, s.server);
  };
  for (int round = 0; round < opt.reps; ++round) {
    std::printf("round %d\n", round + 1);
    if (round % 2 == 0) {
      ours.push_back(runOurs());
      show("ours", ours.back());
      curl.push_back(runCurl());
      show("curl", curl.back());
    } else {
      curl.push_back(runCurl());
      show("curl", curl.back());
      ours.push_back(runOurs());
      show("ours", ours.back());
    }
    whole.push_back(runDownload());
    show("Download", whole.back());
  }
  checkSame(source, oursOut);
  checkSame(source, curlOut);

  auto med = [](const std::vector<Sample>& v, double Sample::*field) {
    std::vector<double> x;
    for (const auto& s : v) x.push_back(s.*field);
    return median(x);
  };
  const double oursMb = mbPerSecond(built.bytes, med(ours, &Sample::wall));
  const double curlMb = mbPerSecond(built.bytes, med(curl, &Sample::wall));
  const double ratio = oursMb / curlMb;
  std::printf("median of %d rounds, %.1f MiB:\n", opt.reps, built.bytes / 1048576.0);
  std::printf("  ours (downloadFile)  %8.1f MB/s  client cpu %.3f s  server cpu %.3f s\n", oursMb,
              med(ours, &Sample::client), med(ours, &Sample::server));
  std::printf("  curl                 %8.1f MB/s  client cpu %.3f s  server cpu %.3f s\n", curlMb,
              med(curl, &Sample::client), med(curl, &Sample::server));
  std::printf("  Download (reference: ticket, transfer and rewrite)  %8.1f MB/s  %.3f s\n",
              mbPerSecond(built.bytes, med(whole, &Sample::wall)), med(whole, &Sample::wall));
  std::printf("ratio ours/curl: %.2f (goal >= 0.90) %s\n", ratio, ratio >= 0.9 ? "ok" : "MISSED");
  std::printf("peak RSS: %.1f MiB (this process, the fake store included)\n", packagebench::peakRssKiB() / 1024.0);

  for (const auto& p : {source, oursOut, curlOut, finished, finished + ".tmp", dir + "/cookies"})
    std::filesystem::remove(p);
  std::filesystem::remove(outDir);
  if (ownDir) std::filesystem::remove(dir);
  return 0;
}
