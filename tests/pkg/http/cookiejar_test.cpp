#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "pkg/http/cookiejar.h"
#include "tests/support/odd_files.h"
#include "tests/support/sync_log.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "cookiejar-test-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<http::Cookie> parse(std::initializer_list<const char*> lines) {
  std::vector<http::Cookie> out;
  for (auto* l : lines) out.push_back(*http::parseSetCookie(l));
  return out;
}

std::string names(const std::vector<http::Cookie>& cs) {
  std::string out;
  for (const auto& c : cs) out += (out.empty() ? "" : " ") + c.Name + "=" + c.Value;
  return out;
}

struct Fixture : ::testing::Test {
  TempDir dir;
  Clock::time_point now = Clock::from_time_t(1700000000);
  http::CookieJarOptions options() {
    http::CookieJarOptions o;
    o.lockTimeout = 100ms;
    o.now = [this] { return now; };
    return o;
  }
  std::shared_ptr<http::CookieJar> open(const std::string& name = "cookies") {
    auto jar = http::openCookieJar(dir.file(name), options());
    EXPECT_TRUE(jar) << jar.error().text();
    return jar ? *jar : nullptr;
  }
};

using CookieJarMatching = Fixture;

TEST_F(CookieJarMatching, DomainPathSecureAndHostOnly) {
  auto jar = open();
  jar->SetCookies("https://buy.store.test/WebObjects/MZFinance.woa/wa/authenticate",
                  parse({"host=1; Path=/", "dom=2; Domain=store.test; Path=/", "dir=3", "root=4; Path=/",
                         "sec=5; Secure; Path=/", "other=6; Domain=elsewhere.test"}));
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      // Longer paths first; equal paths in the order they were made.
      {"https://buy.store.test/WebObjects/MZFinance.woa/wa/x", "dir=3 host=1 dom=2 root=4 sec=5"},
      {"https://buy.store.test/", "host=1 dom=2 root=4 sec=5"},
      {"http://buy.store.test/", "host=1 dom=2 root=4"},
      {"https://p25-buy.store.test/", "dom=2"},
      {"https://store.test/", "dom=2"},
      {"https://BUY.Store.Test/WebObjects/MZFinance.woa/wa", "dir=3 host=1 dom=2 root=4 sec=5"},
      {"https://buy.store.test/WebObjects/MZFinance.woa/waX", "host=1 dom=2 root=4 sec=5"},
      {"https://elsewhere.test/", ""},
      {"ftp://buy.store.test/", ""},
      {"not an address", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(names(jar->Cookies(c.url)), c.want) << c.url;
}

TEST_F(CookieJarMatching, PublicSuffixesAndAddresses) {
  auto jar = open();
  jar->SetCookies("https://www.example.co.uk/", parse({"suffix=1; Domain=co.uk", "site=2; Domain=example.co.uk"}));
  EXPECT_EQ(names(jar->Cookies("https://other.example.co.uk/")), "site=2");
  EXPECT_EQ(names(jar->Cookies("https://other.co.uk/")), "");
  // A public suffix as the host itself keeps the cookie host-only.
  jar->SetCookies("https://co.uk/", parse({"own=3; Domain=co.uk"}));
  EXPECT_EQ(names(jar->Cookies("https://co.uk/")), "own=3");
  EXPECT_EQ(names(jar->Cookies("https://x.co.uk/")), "");
  jar->SetCookies("http://127.0.0.1:8080/", parse({"ip=1", "ipdom=2; Domain=0.0.1"}));
  EXPECT_EQ(names(jar->Cookies("http://127.0.0.1:9090/")), "ip=1");
}

TEST_F(CookieJarMatching, ExpiryReplacementAndDeletion) {
  auto jar = open();
  const char* url = "https://buy.store.test/";
  jar->SetCookies(url, parse({"a=1; Max-Age=10", "b=1; Expires=Thu, 01 Jan 2037 00:00:00 GMT", "c=1"}));
  jar->SetCookies(url, parse({"old=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}));
  EXPECT_EQ(names(jar->Cookies(url)), "a=1 b=1 c=1");
  jar->SetCookies(url, parse({"a=2; Max-Age=100"}));  // replaces, keeps its place
  EXPECT_EQ(names(jar->Cookies(url)), "a=2 b=1 c=1");
  now += 101s;
  EXPECT_EQ(names(jar->Cookies(url)), "b=1 c=1");
  jar->SetCookies(url, parse({"b=x; Max-Age=0", "c=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}));
  EXPECT_EQ(names(jar->Cookies(url)), "");
}

using CookieJarFile = Fixture;

TEST_F(CookieJarFile, SavesPersistentCookiesWithMode0600AndReadsThemBack) {
  auto jar = open();
  jar->SetCookies("https://buy.store.test/a/b", parse({"keep=1; Max-Age=3600", "session=2"}));
  ASSERT_TRUE(jar->Save());
  struct stat st {};
  ASSERT_EQ(stat(dir.file("cookies").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir.file("cookies.lock")));
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "cookies");
  // The session cookie stays in memory only.
  EXPECT_EQ(names(jar->Cookies("https://buy.store.test/a/")), "keep=1 session=2");
  auto again = open();
  EXPECT_EQ(names(again->Cookies("https://buy.store.test/a/")), "keep=1");
  EXPECT_EQ(names(again->Cookies("https://other.store.test/a/")), "");
}

// A crash at any moment leaves the old cookie file or the new one: the new one is synced
// beside it, and its folder after the rename.
TEST_F(CookieJarFile, ReplacedDurably) {
  auto jar = open();
  jar->SetCookies("https://buy.store.test/a/b", parse({"keep=1; Max-Age=3600"}));
  ASSERT_TRUE(jar->Save());
  jar->SetCookies("https://buy.store.test/a/b", parse({"more=1; Max-Age=3600"}));
  testsupport::takeSyncs();
  ASSERT_TRUE(jar->Save());
  EXPECT_TRUE(testsupport::replacedDurably(testsupport::takeSyncs(), dir.file("cookies")));
}

TEST_F(CookieJarFile, MissingDirectoryOrFile) {
  auto missing = dir.file("absent") + "/cookies";
  auto jar = http::openCookieJar(missing, options());
  ASSERT_TRUE(jar) << jar.error().text();
  EXPECT_FALSE(fs::exists(dir.file("absent")));
  EXPECT_TRUE((*jar)->Cookies("https://buy.store.test/").empty());
  // Saving needs the directory; the jar does not make it.
  (*jar)->SetCookies("https://buy.store.test/", parse({"a=1; Max-Age=60"}));
  EXPECT_FALSE((*jar)->Save());
  EXPECT_FALSE(fs::exists(dir.file("absent")));

  auto fresh = open("never-written");
  EXPECT_TRUE(fresh->Cookies("https://buy.store.test/").empty());
  EXPECT_FALSE(fs::exists(dir.file("never-written")));
}

TEST_F(CookieJarFile, DamagedFileFailsToOpen) {
  const char* contents[] = {"{not json", "[1,2]", R"({"cookies":[{"name":"a"}]})", R"({"cookies":"x"})"};
  for (const char* text : contents) {
    std::ofstream(dir.file("cookies"), std::ios::trunc) << text;
    auto jar = http::openCookieJar(dir.file("cookies"), options());
    ASSERT_FALSE(jar) << text;
    EXPECT_TRUE(jar.error().text().starts_with("cannot load cookies")) << jar.error().text();
    EXPECT_TRUE(util::is(jar.error(), http::ErrNotCookieFile)) << text;
    EXPECT_FALSE(fs::exists(dir.file("cookies.lock")));
  }
  // A regular file that fails to read (this process's memory, from its unmapped address 0).
  fs::remove(dir.file("cookies"));
  fs::create_symlink("/proc/self/mem", dir.file("cookies"));
  auto unreadable = http::openCookieJar(dir.file("cookies"), options());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text().starts_with("cannot load cookies: cannot read ")) << unreadable.error().text();
  EXPECT_FALSE(util::is(unreadable.error(), http::ErrNotCookieFile)) << "a read error is not a format error";
}

// Whatever stands at the path that is not a regular file is not a cookie file: the open
// neither blocks (a FIFO without a writer) nor reads it, and neither does a save that finds it
// there later. It is left where it is, for the caller to move aside.
TEST_F(CookieJarFile, WhatIsNotARegularFileIsNotACookieFileAndNothingBlocks) {
  const std::string path = dir.file("cookies");
  for (const auto& odd : testsupport::oddFiles()) {
    SCOPED_TRACE(odd.kind);
    fs::remove_all(path);
    odd.make(path);
    util::Result<std::shared_ptr<http::CookieJar>> jar;
    ASSERT_TRUE(testsupport::finishesWithin(5s, path, [&] { jar = http::openCookieJar(path, options()); }))
        << "the open blocked";
    ASSERT_FALSE(jar);
    EXPECT_TRUE(jar.error().text().starts_with("cannot load cookies")) << jar.error().text();
    EXPECT_TRUE(util::is(jar.error(), http::ErrNotCookieFile)) << jar.error().text();
    EXPECT_EQ(testsupport::fileTypeAt(path), odd.type);
    EXPECT_FALSE(fs::exists(dir.file("cookies.lock")));

    fs::remove_all(path);
    auto good = open();
    good->SetCookies("https://buy.store.test/", parse({"a=1; Max-Age=60"}));
    odd.make(path);
    util::Status saved;
    ASSERT_TRUE(testsupport::finishesWithin(5s, path, [&] { saved = good->Save(); })) << "the save blocked";
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text().starts_with("cannot load cookies")) << saved.error().text();
    EXPECT_EQ(testsupport::fileTypeAt(path), odd.type);
  }
}

// A child process that takes the jar's lock and reports it on the pipe, then waits to be killed.
pid_t lockInChild(const std::string& path) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    auto lock = http::CookieFileLock::acquire(path, 1s);
    char c = lock ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  bool locked = read(ready[0], &c, 1) == 1 && c == 'y';
  close(ready[0]);
  if (!locked && pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  return locked ? pid : -1;
}

TEST_F(CookieJarFile, LockHeldTooLong) {
  auto jar = open();
  // A live holder: another process.
  pid_t holder = lockInChild(dir.file("cookies"));
  ASSERT_GT(holder, 0);
  auto start = std::chrono::steady_clock::now();
  auto blocked = http::openCookieJar(dir.file("cookies"), options());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "file locked for too long; giving up");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  auto saved = jar->Save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "file locked for too long; giving up");

  // Killed while holding it: the lock goes with the process; the file it leaves locks nothing.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(fs::exists(dir.file("cookies.lock")));
  auto after = http::openCookieJar(dir.file("cookies"), options());
  EXPECT_TRUE(after) << after.error().text();
  EXPECT_TRUE(jar->Save());
  EXPECT_FALSE(fs::exists(dir.file("cookies.lock")));

  // A holder in this process blocks too, and one released while a jar waits is taken.
  auto held = http::CookieFileLock::acquire(dir.file("cookies"), 100ms);
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_FALSE(jar->Save());
  http::CookieJarOptions patient = options();
  patient.lockTimeout = 10s;
  std::thread release([&] {
    std::this_thread::sleep_for(150ms);
    held->reset();
  });
  auto waited = http::openCookieJar(dir.file("cookies"), patient);
  release.join();
  EXPECT_TRUE(waited) << waited.error().text();
  EXPECT_TRUE(jar->Save());
}

TEST_F(CookieJarFile, CookiesTheFileCannotHoldAreDroppedAndSaveSucceeds) {
  auto jar = open();
  const char* url = "https://buy.store.test/";
  // Set-Cookie bytes that are not UTF-8 used to make the JSON writer throw out of Save.
  EXPECT_FALSE(http::parseSetCookie("bad=\xff\xfe; Max-Age=3600"));
  EXPECT_FALSE(http::parseSetCookie("bad=1; Path=/\xff; Max-Age=3600"));
  http::Cookie raw;
  raw.Name = "raw";
  raw.Value = "\xc3\x28";
  raw.MaxAge = 3600;
  jar->SetCookies(url, {raw});
  jar->SetCookies(url, parse({"good=\xc3\xa9; Max-Age=3600"}));
  auto saved = jar->Save();
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(names(open()->Cookies(url)), "good=\xc3\xa9");
}

TEST_F(CookieJarFile, FarExpiriesAreClampedAndKept) {
  auto jar = open();
  const char* url = "https://buy.store.test/";
  // Past 2262 a nanosecond clock overflows; the cookies stay, expiring at the latest time it holds.
  jar->SetCookies(url, parse({"year9999=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT", "maxage=1; Max-Age=9300000000000",
                              "huge=1; Max-Age=99999999999999999999999", "soon=1; Max-Age=60"}));
  EXPECT_EQ(names(jar->Cookies(url)), "year9999=1 maxage=1 huge=1 soon=1");
  ASSERT_TRUE(jar->Save());
  now += 24h * 365 * 200;
  EXPECT_EQ(names(open()->Cookies(url)), "huge=1 maxage=1 year9999=1");  // read back in name order
}

TEST_F(CookieJarFile, PlainFileInPlaceOfTheDirectory) {
  std::ofstream(dir.file("config")) << "x";
  auto jar = http::openCookieJar(dir.file("config") + "/cookies", options());
  ASSERT_FALSE(jar);
  EXPECT_NE(jar.error().text().find("cookies.lock"), std::string::npos) << jar.error().text();
}

TEST_F(CookieJarFile, SaveMergesWithTheFile) {
  auto a = open();
  auto b = open();
  const char* url = "https://buy.store.test/";
  a->SetCookies(url, parse({"fromA=1; Max-Age=3600", "shared=a; Max-Age=3600"}));
  ASSERT_TRUE(a->Save());
  now += 1s;
  b->SetCookies(url, parse({"fromB=1; Max-Age=3600"}));
  ASSERT_TRUE(b->Save());
  EXPECT_EQ(names(open()->Cookies(url)), "fromA=1 shared=a fromB=1");
  // B took the file's cookies on saving.
  EXPECT_EQ(names(b->Cookies(url)), "fromA=1 shared=a fromB=1");

  // The later change wins, deletions included.
  now += 1s;
  a->SetCookies(url, parse({"shared=newer; Max-Age=3600", "fromB=gone; Max-Age=0"}));
  ASSERT_TRUE(a->Save());
  EXPECT_EQ(names(open()->Cookies(url)), "fromA=1 shared=newer");
  now -= 10s;  // B's stale copy of "shared" is older than the file's
  ASSERT_TRUE(b->Save());
  EXPECT_EQ(names(open()->Cookies(url)), "fromA=1 shared=newer");
}

using CookieJarLimits = Fixture;

std::vector<http::Cookie> numbered(const std::string& prefix, int n, const std::string& attributes) {
  std::vector<http::Cookie> out;
  for (int i = 0; i < n; ++i) out.push_back(*http::parseSetCookie(prefix + std::to_string(i) + "=v; " + attributes));
  return out;
}

bool sends(const std::vector<http::Cookie>& cs, const std::string& name) {
  return std::any_of(cs.begin(), cs.end(), [&](const http::Cookie& c) { return c.Name == name; });
}

// One answer that sets thousands of cookies for a domain leaves the 50 it set last; the file
// holds the same after a save.
TEST_F(CookieJarLimits, ADomainKeepsTheFiftyCookiesSetLast) {
  auto jar = open();
  const char* url = "https://buy.store.test/";
  jar->SetCookies(url, parse({"own=1; Max-Age=3600"}));  // host-only: a domain of its own
  jar->SetCookies(url, numbered("c", 5000, "Max-Age=3600; Domain=store.test; Path=/"));
  auto check = [&](http::CookieJar& j) {
    auto sent = j.Cookies(url);
    EXPECT_EQ(sent.size(), http::kMaxCookiesPerDomain + 1);
    EXPECT_TRUE(sends(sent, "own"));
    EXPECT_TRUE(sends(sent, "c4950") && sends(sent, "c4999"));
    EXPECT_FALSE(sends(sent, "c4949"));
  };
  check(*jar);
  ASSERT_TRUE(jar->Save());
  check(*open());
}

// The cookies that go are the ones used longest ago: sending a cookie counts as a use.
TEST_F(CookieJarLimits, TheLeastRecentlyUsedGoFirst) {
  auto jar = open();
  const char* url = "https://buy.store.test/";
  jar->SetCookies(url, numbered("a", 25, "Max-Age=3600; Path=/a"));
  jar->SetCookies(url, numbered("b", 25, "Max-Age=3600; Path=/b"));
  now += 1s;
  EXPECT_EQ(jar->Cookies("https://buy.store.test/a/x").size(), 25u);
  now += 1s;
  jar->SetCookies(url, numbered("c", 25, "Max-Age=3600; Path=/c"));
  ASSERT_TRUE(jar->Save());
  auto reopened = open();
  for (auto* j : {jar.get(), reopened.get()}) {
    EXPECT_EQ(j->Cookies("https://buy.store.test/a/x").size(), 25u);
    EXPECT_EQ(j->Cookies("https://buy.store.test/b/x").size(), 0u);
    EXPECT_EQ(j->Cookies("https://buy.store.test/c/x").size(), 25u);
  }
}

// Past 3,000 cookies in all, the oldest go whatever their domain.
TEST_F(CookieJarLimits, TheJarKeepsThreeThousandInAll) {
  auto jar = open();
  const int domains = int(http::kMaxCookies / http::kMaxCookiesPerDomain) + 1;
  auto site = [](int d) { return "https://d" + std::to_string(d) + ".store.test/"; };
  for (int d = 0; d < domains; ++d) {
    jar->SetCookies(site(d), numbered("c", int(http::kMaxCookiesPerDomain), "Max-Age=3600"));
    now += 1s;
  }
  ASSERT_TRUE(jar->Save());
  auto reopened = open();
  for (auto* j : {jar.get(), reopened.get()}) {
    size_t total = 0;
    for (int d = 0; d < domains; ++d) total += j->Cookies(site(d)).size();
    EXPECT_EQ(total, http::kMaxCookies);
    EXPECT_EQ(j->Cookies(site(0)).size(), 0u);
    EXPECT_EQ(j->Cookies(site(domains - 1)).size(), http::kMaxCookiesPerDomain);
  }
}

// A cookie larger than a jar keeps (name, value, domain and path) is not taken.
TEST_F(CookieJarLimits, ACookieOverTheSizeLimitIsNotTaken) {
  auto jar = open();
  const char* url = "https://buy.store.test/";
  const std::string attributes = "; Max-Age=3600; Path=/";
  const size_t room = http::kMaxCookieBytes - std::string("fits").size() - std::string("buy.store.test/").size();
  jar->SetCookies(url, {*http::parseSetCookie("fits=" + std::string(room, 'v') + attributes),
                        *http::parseSetCookie("over=" + std::string(room + 1, 'v') + attributes)});
  auto sent = jar->Cookies(url);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Name, "fits");
}

std::string entryJson(const std::string& name, const std::string& domain, int64_t lastAccess,
                      const std::string& value = "v") {
  return R"({"name":")" + name + R"(","value":")" + value + R"(","domain":")" + domain +
         R"(","path":"/","hostOnly":false,"secure":false,"httpOnly":false,"expires":4102444800000000,)" +
         R"("created":1700000000000000,"lastAccess":)" + std::to_string(lastAccess) + R"(,"updated":1700000000000000})";
}

// A file beyond the limits (an older jar's, or another program's) loads as far as they go: a
// domain's newest 50, and nothing past the size a jar within them writes.
TEST_F(CookieJarLimits, AFileBeyondTheLimitsLoadsWhatTheyKeep) {
  const std::string path = dir.file("cookies");
  {
    std::ofstream out(path);
    out << R"({"cookies":[)" << entryJson("other", "other.test", 1);
    for (int i = 0; i < 4000; ++i) out << "," << entryJson("c" + std::to_string(i), "store.test", 1000 + i);
    out << "]}";
  }
  auto jar = open();
  auto sent = jar->Cookies("https://buy.store.test/");
  EXPECT_EQ(sent.size(), http::kMaxCookiesPerDomain);
  EXPECT_TRUE(sends(sent, "c3999") && sends(sent, "c3950"));
  EXPECT_FALSE(sends(sent, "c3949"));
  EXPECT_EQ(jar->Cookies("https://other.test/").size(), 1u);
  ASSERT_TRUE(jar->Save());
  EXPECT_LT(fs::file_size(path), 51 * 400u);

  // Ten cookies, then an entry that runs on past the size that is read: the ten load.
  {
    std::ofstream out(path, std::ios::trunc);
    out << R"({"cookies":[)";
    for (int i = 0; i < 10; ++i) out << entryJson("c" + std::to_string(i), "store.test", 1000 + i) << ",";
    out << entryJson("huge", "store.test", 1, std::string(http::kMaxCookieFileBytes, 'x'));
  }
  auto cut = open();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->Cookies("https://buy.store.test/").size(), 10u);
}

}  // namespace
