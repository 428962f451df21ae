// What one store request costs the cookie jar: the cookies asked for the address, the
// answer's cookies taken and the jar saved, as the typed HTTP layer does for every exchange.
// Three jars:
//   large file   a jar file just within the size the jar reads: 65,000 cookies (about 24 MB)
//                that the jar is opened on (and cuts to its limits);
//   full jar     the jar at its limits, written by the jar: 3,000 cookies of 4,096 bytes over
//                60 domains (about 12 MB); requests whose answer sets no cookie, then
//                requests whose answer sets one;
//   one answer   an empty jar, then one answer that sets 5,000 cookies for the store's domain.
// Each runs in a child process of its own, so that its peak RSS is its own. Prints the time
// to open the jar, the median time of a request (for the full jar, of one that sets no
// cookie and of one that sets one), the Cookie header that the next request carries, the
// cookies the file holds after and its size.
//   cookiejar_bench [directory]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/median.h"
#include "pkg/http/cookiejar.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUrl = "https://p25-buy.store.bench.test/WebObjects/MZFinance.woa/wa/authenticate";
constexpr int kRequests = 3;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "cookiejar_bench: %s\n", what.c_str());
  std::exit(1);
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The jar file format with n persistent cookies spread over 4,000 domains under the store's,
// 340 bytes an entry as the jar writes them.
void writeLargeJar(const std::string& path, int n) {
  std::ofstream out(path, std::ios::trunc);
  const std::string value(96, 'v');
  out << "{\n \"cookies\": [";
  for (int i = 0; i < n; ++i) {
    char entry[512];
    std::snprintf(entry, sizeof entry,
                  "%s\n  {\n   \"created\": 1700000000000000,\n   \"domain\": \"d%04d.store.bench.test\",\n"
                  "   \"expires\": 4102444800000000,\n   \"hostOnly\": false,\n   \"httpOnly\": true,\n"
                  "   \"lastAccess\": %lld,\n   \"name\": \"c%06d\",\n   \"path\": \"/\",\n   \"secure\": true,\n"
                  "   \"updated\": 1700000000000000,\n   \"value\": \"%s\"\n  }",
                  i ? "," : "", i % 4000, 1700000000000000LL + i, i, value.c_str());
    out << entry;
  }
  out << "\n ]\n}\n";
  if (!out) die("cannot write " + path);
}

struct Figures {
  double open = 0, request = 0, changing = 0;
  size_t headerBytes = 0, headerCookies = 0, fileCookies = 0;
  long fileBytes = 0, peakKiB = 0;
};

// One request as the typed layer makes it: the jar's cookies for the address, the answer's
// cookies, the save.
double request(http::CookieJar& jar, const std::vector<http::Cookie>& answer, const char* url = kUrl) {
  auto start = Clock::now();
  (void)jar.Cookies(url);
  jar.SetCookies(url, answer);
  if (auto st = jar.Save(); !st) die("save: " + st.error().text());
  return seconds(start);
}

// The address of the full jar's domain d.
std::string fullJarUrl(int d) { return "https://d" + std::to_string(d) + ".store.bench.test/"; }
constexpr int kFullJarDomains = 60;

// The jar at its limits, written by the jar: 50 cookies of 4,096 bytes for each of 60 domains.
void writeFullJar(const std::string& path) {
  auto jar = http::openCookieJar(util::NewOperatingSystem(), path);
  if (!jar) die("open: " + jar.error().text());
  for (int d = 0; d < kFullJarDomains; ++d) {
    const std::string url = fullJarUrl(d);
    std::vector<http::Cookie> answer;
    for (int i = 0; i < 50; ++i) {
      http::Cookie c;
      c.Name = "c" + std::to_string(i);
      c.Path = "/";
      c.Value = std::string(http::kMaxCookieBytes - c.Name.size() - (url.size() - 9) - 1, 'v');
      c.MaxAge = 3600 * 24;
      answer.push_back(c);
    }
    (*jar)->SetCookies(url, answer);
  }
  if (auto st = (*jar)->Save(); !st) die("save: " + st.error().text());
}

size_t cookiesInFile(const std::string& path) {
  auto jar = http::openCookieJar(util::NewOperatingSystem(), path);
  if (!jar) return 0;
  // Each domain's own, and the store's "seen" (which every domain's address gets) once.
  size_t n = 0;
  for (int d = 0; d < kFullJarDomains; ++d)
    for (const auto& c : (*jar)->Cookies(fullJarUrl(d))) n += c.Name != "seen";
  return n + ((*jar)->Cookies(kUrl).empty() ? 0 : 1);
}

Figures run(const std::string& path, const std::vector<http::Cookie>& firstAnswer, bool full) {
  Figures f;
  auto start = Clock::now();
  auto jar = http::openCookieJar(util::NewOperatingSystem(), path);
  if (!jar) die("open: " + jar.error().text());
  f.open = seconds(start);
  if (!firstAnswer.empty()) (void)request(**jar, firstAnswer);
  std::vector<double> times, changing;
  for (int i = 0; i < kRequests; ++i) {
    auto c = http::parseSetCookie("seen=" + std::to_string(i) + "; Max-Age=3600; Path=/; Domain=store.bench.test");
    if (full) {
      for (int d = 0; d < kFullJarDomains; d += 7) times.push_back(request(**jar, {}, fullJarUrl(d).c_str()));
      changing.push_back(request(**jar, {*c}));
    } else {
      times.push_back(request(**jar, {*c}));
    }
  }
  f.request = bench::median(times);
  f.changing = changing.empty() ? 0 : bench::median(changing);
  std::string header;
  for (const auto& c : (*jar)->Cookies(full ? fullJarUrl(0) : kUrl)) {
    header += (header.empty() ? "" : "; ") + c.Name + "=" + c.Value;
    ++f.headerCookies;
  }
  f.headerBytes = header.size();
  f.fileBytes = static_cast<long>(std::filesystem::file_size(path));
  if (full) f.fileCookies = cookiesInFile(path);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  f.peakKiB = ru.ru_maxrss;
  return f;
}

// Runs the scenario in a child and reads its figures back through a pipe.
Figures inChild(const std::string& path, const std::vector<http::Cookie>& firstAnswer, bool full = false) {
  int p[2];
  if (pipe(p) != 0) die("pipe");
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    close(p[0]);
    Figures f = run(path, firstAnswer, full);
    if (write(p[1], &f, sizeof f) != sizeof f) _exit(1);
    _exit(0);
  }
  close(p[1]);
  Figures f;
  bool got = read(p[0], &f, sizeof f) == sizeof f;
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the scenario failed");
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf(
      "%-12s open %8.3f s  request %8.4f s  next Cookie header %7zu bytes (%zu cookies)  file %10ld bytes"
      "  peak RSS %7.1f MiB\n",
      name, f.open, f.request, f.headerBytes, f.headerCookies, f.fileBytes, f.peakKiB / 1024.0);
  if (f.changing > 0)
    std::printf("%-12s request that sets a cookie %8.4f s  cookies in the file after %zu\n", "", f.changing,
                f.fileCookies);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "cookiejar-bench").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  const std::string large = dir + "/large/cookies";
  std::filesystem::create_directories(dir + "/large");
  writeLargeJar(large, 65000);
  print("large file", inChild(large, {}));

  const std::string full = dir + "/full/cookies";
  std::filesystem::create_directories(dir + "/full");
  writeFullJar(full);
  print("full jar", inChild(full, {}, true));

  const std::string answer = dir + "/answer/cookies";
  std::filesystem::create_directories(dir + "/answer");
  std::vector<http::Cookie> many;
  for (int i = 0; i < 5000; ++i)
    many.push_back(*http::parseSetCookie("c" + std::to_string(i) + "=v" + std::to_string(i) +
                                         "; Max-Age=3600; Path=/; Domain=store.bench.test"));
  print("one answer", inChild(answer, many));

  std::filesystem::remove_all(dir);
  return 0;
}
