// The package rewrite against plain copies of the same file.
//
//   package_rewrite [directory] [MiB]
//
// Builds a synthetic package of at least the given size (default 1024 MiB) in the directory
// (default: a new one under $TMPDIR or /tmp): thousands of entries, most of them stored
// poorly compressible bytes, a quarter deflated text, an Info.plist and a manifest naming
// two sinfs. Then, in one run, times
//   - two copies with cp (the package to a file, that file to another), best of five,
//   - applyPatches (the package to a new file, with the metadata entry) followed by
//     replicateSinf on the new file, best of five,
// and prints the ratio of the rewrite to the two copies (wall clock, and CPU time as a check
// on a busy machine) and the peak RSS of this process (getrusage). Goal: at most 1.3 times the two copies, peak RSS under 64 MiB.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pkg/appstore/appstore_replicate_sinf.h"
#include "pkg/appstore/download_patch.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/util/zip.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "package_rewrite: %s\n", what.c_str());
  std::exit(1);
}

// ---- a minimal archive builder for the synthetic package (no Zip64: it stays < 4 GiB) ----

void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

class PackageBuilder {
 public:
  explicit PackageBuilder(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) die("cannot create " + path + ": " + std::strerror(errno));
  }

  // method 0 (stored) or 8 (deflated: `data` is the raw deflate stream of `size` bytes).
  void add(const std::string& name, uint16_t method, const char* data, size_t stored, uint32_t crc, size_t size) {
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, 0);
    put16(h, method);
    put32(h, kDosDate);
    put32(h, crc);
    put32(h, static_cast<uint32_t>(stored));
    put32(h, static_cast<uint32_t>(size));
    put16(h, static_cast<uint32_t>(name.size()));
    put16(h, 0);
    h += name;

    std::string c;
    put32(c, 0x02014b50);
    put16(c, (3 << 8) | 20);
    put16(c, 20);
    put16(c, 0);
    put16(c, method);
    put32(c, kDosDate);
    put32(c, crc);
    put32(c, static_cast<uint32_t>(stored));
    put32(c, static_cast<uint32_t>(size));
    put16(c, static_cast<uint32_t>(name.size()));
    put16(c, 0);
    put16(c, 0);
    put16(c, 0);
    put16(c, 0);
    put32(c, 0100644u << 16);
    put32(c, static_cast<uint32_t>(offset_));
    c += name;
    central_ += c;
    ++count_;

    write(h.data(), h.size());
    write(data, stored);
  }

  uint64_t finish() {
    std::string e;
    put32(e, 0x06054b50);
    put16(e, 0);
    put16(e, 0);
    put16(e, static_cast<uint32_t>(count_));
    put16(e, static_cast<uint32_t>(count_));
    put32(e, static_cast<uint32_t>(central_.size()));
    put32(e, static_cast<uint32_t>(offset_));
    put16(e, 0);
    central_ += e;
    write(central_.data(), central_.size());
    if (::close(fd_) != 0) die(std::string("close: ") + std::strerror(errno));
    return offset_;
  }

 private:
  static constexpr uint32_t kDosDate = (((2024 - 1980) << 25) | (5 << 21) | (17 << 16)) | ((13 << 11) | (45 << 5));

  void write(const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        die(std::string("write: ") + std::strerror(errno));
      }
      p += w;
      n -= static_cast<size_t>(w);
      offset_ += static_cast<uint64_t>(w);
    }
  }

  int fd_ = -1;
  uint64_t offset_ = 0;
  size_t count_ = 0;
  std::string central_;
};

uint32_t crcOf(const char* p, size_t n) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

std::string deflateRaw(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2");
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) die("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string xmlPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

struct Built {
  uint64_t bytes = 0;
  size_t entries = 0;
};

Built buildPackage(const std::string& path, uint64_t minBytes) {
  PackageBuilder b(path);
  Built built;
  auto addStored = [&](const std::string& name, const std::string& data) {
    b.add(name, 0, data.data(), data.size(), crcOf(data.data(), data.size()), data.size());
    ++built.entries;
  };
  addStored("Payload/", "");
  addStored("Payload/Bench.app/Info.plist", xmlPlist("<key>CFBundleExecutable</key><string>Bench</string>"));
  addStored("Payload/Bench.app/SC_Info/Manifest.plist",
            xmlPlist("<key>SinfPaths</key><array><string>SC_Info/Bench.sinf</string>"
                     "<string>PlugIns/Ext.appex/SC_Info/Ext.sinf</string></array>"));

  // Poorly compressible bytes: one 8 MiB pool, each stored entry a slice at its own offset.
  std::string pool(8u << 20, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (size_t i = 0; i + 8 <= pool.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(pool.data() + i, &x, 8);
  }
  // Compressible text, deflated once per variant and reused.
  std::vector<std::string> texts, deflated;
  std::vector<uint32_t> textCrcs;
  for (int v = 0; v < 4; ++v) {
    std::string t;
    for (int line = 0; t.size() < (512u << 10) * (v + 1); ++line)
      t += "localized string " + std::to_string(line * (v + 3)) + " = \"value of the key number " +
           std::to_string(line) + "\";\n";
    textCrcs.push_back(crcOf(t.data(), t.size()));
    deflated.push_back(deflateRaw(t));
    texts.push_back(std::move(t));
  }

  uint64_t written = 0;
  for (size_t i = 0; written < minBytes; ++i) {
    if (i % 4 == 3) {
      size_t v = (i / 4) % texts.size();
      std::string name = "Payload/Bench.app/Resources/strings-" + std::to_string(i) + ".txt";
      b.add(name, 8, deflated[v].data(), deflated[v].size(), textCrcs[v], texts[v].size());
      written += deflated[v].size();
    } else {
      size_t size = (64u << 10) + (i * 7919u) % (640u << 10);
      size_t at = (i * 104729u) % (pool.size() - size);
      std::string name = "Payload/Bench.app/Assets/blob-" + std::to_string(i) + ".bin";
      b.add(name, 0, pool.data() + at, size, crcOf(pool.data() + at, size), size);
      written += size;
    }
    ++built.entries;
  }
  built.bytes = b.finish();
  return built;
}

// ---- measurements ----

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  Timing& operator+=(const Timing& o) {
    wall += o.wall;
    cpu += o.cpu;
    return *this;
  }
};

double cpuSeconds(const rusage& ru) {
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double selfCpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return cpuSeconds(ru);
}

Timing runCp(const std::string& from, const std::string& to) {
  std::vector<std::string> args = {"cp", from, to};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) die("cannot start cp");
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("cp failed");
  return {std::chrono::duration<double>(Clock::now() - start).count(), cpuSeconds(ru)};
}

long peakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/package-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) die("mkdtemp failed");
    dir = tmpl;
  }
  uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  std::filesystem::create_directories(dir);
  const std::string source = dir + "/source.ipa";
  const std::string copyA = dir + "/copy-a.ipa", copyB = dir + "/copy-b.ipa";
  const std::string tmpPath = dir + "/Bench.ipa.tmp", package = dir + "/Bench.ipa";

  auto t0 = Clock::now();
  Built built = buildPackage(source, mib << 20);
  std::printf("package: %.1f MiB, %zu entries, built in %.2f s\n", built.bytes / 1048576.0, built.entries,
              std::chrono::duration<double>(Clock::now() - t0).count());

  auto os = util::NewOperatingSystem();
  appstore::Account account;
  account.Email = "bench@example.com";
  http::PlistValue metadata(http::PlistValue::Dict{{"bundleShortVersionString", http::PlistValue("1.0")},
                                                   {"itemId", http::PlistValue(int64_t{123456789})}});
  std::vector<appstore::Sinf> sinfs = {{1, std::string(1024, 'a')}, {2, std::string(1024, 'b')}};

  // Every timed step writes fresh files, as a download does, and starts with no dirty
  // pages left by the step before (sync), so neither side pays for the other's writeback.
  auto removeAll = [&] {
    for (const auto& p : {copyA, copyB, tmpPath, package, package + ".tmp"}) std::filesystem::remove(p);
  };
  (void)runCp(source, copyA);  // warm the page cache
  long rssBefore = peakRssKiB();
  Timing bestCopies{1e30, 1e30}, bestRewrite{1e30, 1e30};
  for (int round = 0; round < 5; ++round) {
    removeAll();
    ::sync();
    Timing copies = runCp(source, copyA);
    copies += runCp(copyA, copyB);
    bestCopies.wall = std::min(bestCopies.wall, copies.wall);
    bestCopies.cpu = std::min(bestCopies.cpu, copies.cpu);

    // The downloaded file is the temporary path of the rewrite.
    std::filesystem::remove(copyA);
    std::filesystem::rename(copyB, tmpPath);
    ::sync();
    double cpuStart = selfCpu();
    auto start = Clock::now();
    if (auto ok = appstore::applyPatches(*os, metadata, account, tmpPath, package); !ok)
      die("applyPatches: " + ok.error().text());
    auto patched = Clock::now();
    if (auto ok = appstore::replicateSinf(*os, {sinfs, package}); !ok) die("replicateSinf: " + ok.error().text());
    auto end = Clock::now();
    Timing rewrite{std::chrono::duration<double>(end - start).count(), selfCpu() - cpuStart};
    bestRewrite.wall = std::min(bestRewrite.wall, rewrite.wall);
    bestRewrite.cpu = std::min(bestRewrite.cpu, rewrite.cpu);
    std::printf("round %d: two copies %.3f s (cpu %.3f s), rewrite + sinfs %.3f s (cpu %.3f s; applyPatches %.3f s, "
                "replicateSinf %.3f s)\n",
                round + 1, copies.wall, copies.cpu, rewrite.wall, rewrite.cpu,
                std::chrono::duration<double>(patched - start).count(),
                std::chrono::duration<double>(end - patched).count());
  }

  // The finished package: every entry, then the metadata entry, then the two sinfs.
  auto reader = util::zip::Reader::openFile(package);
  if (!reader) die("cannot read the finished package: " + reader.error().text());
  const auto& entries = reader->entries();
  if (entries.size() != built.entries + 3 || entries[entries.size() - 3].name != "iTunesMetadata.plist" ||
      entries.back().name != "Payload/Bench.app/PlugIns/Ext.appex/SC_Info/Ext.sinf")
    die("the finished package does not hold the expected entries");

  long rss = peakRssKiB();
  double ratio = bestRewrite.wall / bestCopies.wall;
  std::printf("best: two copies %.3f s (cpu %.3f s), rewrite + sinfs %.3f s (cpu %.3f s)\n", bestCopies.wall,
              bestCopies.cpu, bestRewrite.wall, bestRewrite.cpu);
  std::printf("ratio to two copies: %.2f wall (goal <= 1.30) %s, %.2f cpu\n", ratio, ratio <= 1.3 ? "ok" : "MISSED",
              bestRewrite.cpu / bestCopies.cpu);
  std::printf("peak RSS: %.1f MiB (%.1f MiB before the rewrites; goal < 64 MiB) %s\n", rss / 1024.0,
              rssBefore / 1024.0, rss < 64 * 1024 ? "ok" : "MISSED");

  for (const auto& p : {source, copyA, copyB, tmpPath, package}) std::filesystem::remove(p);
  if (argc <= 1) std::filesystem::remove(dir);
  return 0;
}
