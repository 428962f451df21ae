#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "pkg/http/cookie_file.h"
#include "pkg/http/cookiejar.h"
#include "pkg/http/header.h"
#include "pkg/util/operatingsystem.h"
#include "tests/support/forwarding_os.h"
#include "tests/support/odd_files.h"
#include "tests/support/sync_log.h"
#include "tests/support/unprivileged.h"
#include "tests/support/whole_file.h"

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
    auto jar = http::openCookieJar(util::NewOperatingSystem(), dir.file(name), options());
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
  auto jar = http::openCookieJar(util::NewOperatingSystem(), missing, options());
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
    auto jar = http::openCookieJar(util::NewOperatingSystem(), dir.file("cookies"), options());
    ASSERT_FALSE(jar) << text;
    EXPECT_TRUE(jar.error().text().starts_with("cannot load cookies")) << jar.error().text();
    EXPECT_TRUE(util::is(jar.error(), http::ErrNotCookieFile)) << text;
    EXPECT_FALSE(fs::exists(dir.file("cookies.lock")));
  }
  // A regular file that fails to read (this process's memory, from its unmapped address 0).
  fs::remove(dir.file("cookies"));
  fs::create_symlink("/proc/self/mem", dir.file("cookies"));
  auto unreadable = http::openCookieJar(util::NewOperatingSystem(), dir.file("cookies"), options());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text().starts_with("cannot load cookies: cannot read ")) << unreadable.error().text();
  EXPECT_FALSE(util::is(unreadable.error(), http::ErrNotCookieFile)) << "a read error is not a format error";
  EXPECT_FALSE(util::is(unreadable.error(), http::ErrCannotOpenCookieFile)) << "it opened";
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
    ASSERT_TRUE(testsupport::finishesWithin(5s, path, [&] {
      jar = http::openCookieJar(util::NewOperatingSystem(), path, options());
    })) << "the open blocked";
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
    auto lock = http::CookieFileLock::acquire(util::NewOperatingSystem(), path, 1s);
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
  auto blocked = http::openCookieJar(util::NewOperatingSystem(), dir.file("cookies"), options());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "file locked for too long; giving up");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  // A save that has something to write waits for the lock.
  jar->SetCookies("https://buy.store.test/", parse({"a=1; Max-Age=60"}));
  auto saved = jar->Save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "file locked for too long; giving up");

  // Killed while holding it: the lock goes with the process; the file it leaves locks nothing.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(fs::exists(dir.file("cookies.lock")));
  auto after = http::openCookieJar(util::NewOperatingSystem(), dir.file("cookies"), options());
  EXPECT_TRUE(after) << after.error().text();
  EXPECT_TRUE(jar->Save());
  EXPECT_FALSE(fs::exists(dir.file("cookies.lock")));

  // A holder in this process blocks too, and one released while a jar waits is taken.
  auto held = http::CookieFileLock::acquire(util::NewOperatingSystem(), dir.file("cookies"), 100ms);
  ASSERT_TRUE(held) << held.error().text();
  jar->SetCookies("https://buy.store.test/", parse({"b=1; Max-Age=60"}));
  EXPECT_FALSE(jar->Save());
  http::CookieJarOptions patient = options();
  patient.lockTimeout = 10s;
  std::thread release([&] {
    std::this_thread::sleep_for(150ms);
    held->reset();
  });
  auto waited = http::openCookieJar(util::NewOperatingSystem(), dir.file("cookies"), patient);
  release.join();
  EXPECT_TRUE(waited) << waited.error().text();
  EXPECT_TRUE(jar->Save());
}

// The lock on the lock file as the file system gives it: refused where there are no such
// locks (a failure at once, the cookie file untouched), or taken on a file that a holder
// removed in the moment before (taken again on the file the path names).
TEST_F(CookieJarFile, TheLockFileLockFailsCleanlyOrIsTakenOnTheNamedFile) {
  struct lockFaultOS : testsupport::ForwardingOS {
    std::function<util::Status(const util::File&, util::LockMode)> fault;
    int tries = 0;
    util::Status TryLock(const util::File& f, util::LockMode mode) override {
      return ++tries == 1 && fault ? fault(f, mode) : real->TryLock(f, mode);
    }
  };
  const std::string path = dir.file("cookies"), lockPath = path + ".lock";
  const std::string stored = R"({"cookies":[]})";
  ASSERT_TRUE(testsupport::writeWholeFile(path, stored, 0600));

  auto noLocks = std::make_shared<lockFaultOS>();
  noLocks->fault = [](const util::File& f, util::LockMode) {
    return util::fail(util::pathError("flock", f.name(), ENOLCK));
  };
  auto refused = http::openCookieJar(noLocks, path, options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "cannot lock \"" + lockPath + "\": " + std::strerror(ENOLCK));
  EXPECT_FALSE(util::is(refused.error(), http::ErrNotLockFile)) << "nothing is moved aside for it";
  EXPECT_EQ(noLocks->tries, 1) << "not waited on";
  EXPECT_EQ(*testsupport::readWholeFile(path), stored);

  auto removed = std::make_shared<lockFaultOS>();
  removed->fault = [&](const util::File& f, util::LockMode mode) {
    EXPECT_TRUE(removed->real->Remove(lockPath));
    return removed->real->TryLock(f, mode);
  };
  auto lock = http::CookieFileLock::acquire(removed, path, 100ms);
  ASSERT_TRUE(lock) << lock.error().text();
  EXPECT_EQ(removed->tries, 2);
  const int other = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0) << "the path names a lock file again";
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "and it is the one held";
  ::close(other);
  lock->reset();
  EXPECT_FALSE(fs::exists(lockPath));
}

TEST_F(CookieJarFile, CookiesTheFileCannotHoldAreDroppedAndSaveSucceeds) {
  auto jar = open();
  const char* url = "https://buy.store.test/";
  // Set-Cookie bytes that are not UTF-8 would make the JSON writer throw out of Save: the
  // parser refuses them, and a cookie that holds them all the same is left out of the file.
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
  auto jar = http::openCookieJar(util::NewOperatingSystem(), dir.file("config") + "/cookies", options());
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
}

// A file longer than the size that is read is no cookie file, however well its start reads:
// the jar never takes the part it read for the whole.
TEST_F(CookieJarLimits, AFileLongerThanTheLimitIsNotACookieFile) {
  const std::string path = dir.file("cookies");
  {
    std::ofstream out(path, std::ios::trunc);
    out << R"({"cookies":[)";
    for (int i = 0; i < 10; ++i) out << entryJson("c" + std::to_string(i), "store.test", 1000 + i) << ",";
    out << entryJson("huge", "store.test", 1, std::string(http::kMaxCookieFileBytes, 'x')) << "]}";
  }
  auto cut = http::openCookieJar(util::NewOperatingSystem(), path, options());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(util::is(cut.error(), http::ErrNotCookieFile)) << cut.error().text();
  EXPECT_TRUE(cut.error().text().starts_with("cannot load cookies: ")) << cut.error().text();
}

// 3,000 cookies of 4,096 bytes whose values are all characters that JSON escapes make a
// file of about 25 MB; it reads back whole, and so does the file a second save writes.
TEST_F(CookieJarLimits, AFullJarOfTheLargestCookiesReadsBackWhole) {
  const int domains = int(http::kMaxCookies / http::kMaxCookiesPerDomain);
  auto site = [](int d) { return "d" + std::to_string(d) + ".store.test"; };
  auto jar = open();
  for (int d = 0; d < domains; ++d) {
    std::vector<http::Cookie> answer;
    for (int i = 0; i < int(http::kMaxCookiesPerDomain); ++i) {
      http::Cookie c;
      c.Name = "c" + std::to_string(i);
      c.Path = "/";
      c.Value = std::string(http::kMaxCookieBytes - c.Name.size() - site(d).size() - 1, '"');
      c.MaxAge = 3600;
      answer.push_back(c);
    }
    jar->SetCookies("https://" + site(d) + "/", answer);
  }
  auto count = [&](http::CookieJar& j) {
    size_t n = 0;
    for (int d = 0; d < domains; ++d) n += j.Cookies("https://" + site(d) + "/").size();
    return n;
  };
  ASSERT_EQ(count(*jar), http::kMaxCookies);
  ASSERT_TRUE(jar->Save());
  EXPECT_GT(fs::file_size(dir.file("cookies")), 2 * http::kMaxCookies * http::kMaxCookieBytes);
  EXPECT_LE(fs::file_size(dir.file("cookies")), http::kMaxCookieFileBytes);
  auto second = open();
  ASSERT_TRUE(second);
  EXPECT_EQ(count(*second), http::kMaxCookies);
  second->SetCookies("https://" + site(0) + "/", parse({"c0=changed; Max-Age=3600"}));
  ASSERT_TRUE(second->Save());
  auto third = open();
  ASSERT_TRUE(third);
  EXPECT_EQ(count(*third), http::kMaxCookies);
}

// The size that is read covers the widest file that the jar's limits allow: every byte of
// every cookie one that JSON escapes, every time the widest number.
TEST_F(CookieJarLimits, TheWidestFileWithinTheLimitsIsRead) {
  http::CookieEntries entries;
  for (size_t i = 0; i < http::kMaxCookies; ++i) {
    http::CookieEntry e;
    e.name = "n" + std::to_string(i);
    e.domain = std::string(100, '"') + std::to_string(i / http::kMaxCookiesPerDomain);
    e.path = "/" + std::string(100, '"');
    e.value = std::string(http::kMaxCookieBytes - e.name.size() - e.domain.size() - e.path.size(), '\\');
    e.hostOnly = e.secure = e.httpOnly = false;
    e.persistent = true;
    e.expires = INT64_MAX;
    e.created = e.lastAccess = e.updated = INT64_MIN;
    entries[e.key()] = e;
  }
  const std::string path = dir.file("cookies");
  ASSERT_TRUE(http::writeCookieFile(*util::NewOperatingSystem(), path, entries, 0));
  EXPECT_LE(fs::file_size(path), http::kMaxCookieFileBytes);
  auto back = http::readCookieFile(*util::NewOperatingSystem(), path, 0);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->size(), http::kMaxCookies);
}

// One entry of the file as JSON, with the four fields given.
nlohmann::json fileEntry(const std::string& name, const std::string& value, const std::string& domain,
                         const std::string& path) {
  return {{"name", name},
          {"value", value},
          {"domain", domain},
          {"path", path},
          {"hostOnly", false},
          {"secure", false},
          {"httpOnly", false},
          {"expires", 4102444800000000},
          {"created", 1700000000000000},
          {"lastAccess", 1700000000000000},
          {"updated", 1700000000000000}};
}

// An entry of the file that an answer's Set-Cookie could not have set is dropped, and only
// that entry: the rest of the file loads, the Cookie header stays one that a request may
// carry, and the next save writes only what loaded.
TEST_F(CookieJarFile, EntriesThatSetCookieWouldRefuseAreDroppedAndTheRestKept) {
  struct Bad {
    const char* why;
    std::string name, value, domain, path;
  };
  const Bad bad[] = {
      {"line break in the value", "crlf", "a\r\nX-Injected: 1", "store.test", "/"},
      {"a second cookie in the value", "semi", "x; name=other", "store.test", "/"},
      {"control byte in the value", "ctl", std::string("a\x01"), "store.test", "/"},
      {"NUL in the value", "nul", std::string("a\0b", 3), "store.test", "/"},
      {"DEL in the value", "del", "a\x7f", "store.test", "/"},
      {"empty name", "", "v", "store.test", "/"},
      {"space in the name", "a b", "v", "store.test", "/"},
      {"equals sign in the name", "a=b", "v", "store.test", "/"},
      {"empty domain", "nodomain", "v", "", "/"},
      {"line break in the domain", "domcrlf", "v", "store.test\r\n", "/"},
      {"semicolon in the domain", "domsemi", "v", "store.test;x", "/"},
      {"empty path", "nopath", "v", "store.test", ""},
      {"relative path", "relpath", "v", "store.test", "x/y"},
      {"control byte in the path", "pathctl", "v", "store.test", "/a\tb"},
      {"over the size limit", "big", std::string(http::kMaxCookieBytes, 'v'), "store.test", "/"},
  };
  nlohmann::json list = nlohmann::json::array();
  list.push_back(fileEntry("first", "1", "store.test", "/"));
  for (const auto& b : bad) list.push_back(fileEntry(b.name, b.value, b.domain, b.path));
  list.push_back(fileEntry("last", "\"quoted\" \\ é", "store.test", "/"));
  std::ofstream(dir.file("cookies")) << nlohmann::json{{"cookies", list}}.dump();

  auto jar = open();
  ASSERT_TRUE(jar);
  const char* url = "https://buy.store.test/";
  auto sent = jar->Cookies(url);
  EXPECT_EQ(names(sent), "first=1 last=\"quoted\" \\ é");
  std::string header;
  for (const auto& c : sent) header += (header.empty() ? "" : "; ") + c.Name + "=" + c.Value;
  EXPECT_TRUE(http::checkHeaders({{"Cookie", header}})) << header;

  jar->SetCookies(url, parse({"more=1; Max-Age=3600"}));
  ASSERT_TRUE(jar->Save());
  auto text = testsupport::readWholeFile(dir.file("cookies"));
  ASSERT_TRUE(text);
  auto saved = nlohmann::json::parse(*text);
  EXPECT_EQ(saved["cookies"].size(), 3u) << *text;
  for (const auto& b : bad) EXPECT_EQ(text->find("\"" + b.name + "\""), std::string::npos) << b.why;
}

// A file that cannot be opened (mode 000, for its owner who is not root) is one the jar
// cannot use, and the error says so, so that start-up can move it aside.
TEST_F(CookieJarFile, AFileThatCannotBeOpenedIsMarkedSo) {
  testsupport::UnprivilegedTempDir home;
  const std::string path = home / "cookies";
  std::ofstream(path) << R"({"cookies":[]})";
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  testsupport::giveToUnprivileged(home.path());
  const int outcome = testsupport::unprivileged([&] {
    auto jar = http::openCookieJar(util::NewOperatingSystem(), path, options());
    if (jar) return 1;
    if (!jar.error().text().starts_with("cannot load cookies: cannot open ")) return 2;
    if (!util::is(jar.error(), http::ErrCannotOpenCookieFile)) return 3;
    if (util::is(jar.error(), http::ErrNotCookieFile)) return 4;
    return fs::exists(path + ".lock") ? 5 : 0;
  });
  EXPECT_EQ(outcome, 0) << "1 opened, 2 another text, 3 not marked as unopenable, 4 taken for a format error, "
                           "5 the lock file stayed";
}

// Whatever stands at the lock file that is not a regular file, or a lock file that cannot be
// opened, fails the open and the save at once with an error that says so; nothing blocks and
// nothing is removed.
TEST_F(CookieJarFile, WhatCannotBeALockFileIsMarkedSoAndNothingBlocks) {
  const std::string path = dir.file("cookies");
  const std::string lock = path + ".lock";
  auto good = open();
  for (const auto& odd : testsupport::oddFiles()) {
    SCOPED_TRACE(odd.kind);
    fs::remove_all(lock);
    odd.make(lock);
    util::Result<std::shared_ptr<http::CookieJar>> jar;
    ASSERT_TRUE(testsupport::finishesWithin(5s, lock, [&] {
      jar = http::openCookieJar(util::NewOperatingSystem(), path, options());
    })) << "the open blocked";
    ASSERT_FALSE(jar);
    EXPECT_TRUE(util::is(jar.error(), http::ErrNotLockFile)) << jar.error().text();
    EXPECT_NE(jar.error().text().find(lock), std::string::npos) << jar.error().text();
    EXPECT_EQ(testsupport::fileTypeAt(lock), odd.type);

    good->SetCookies("https://buy.store.test/", parse({"a=1; Max-Age=60"}));
    util::Status saved;
    ASSERT_TRUE(testsupport::finishesWithin(5s, lock, [&] { saved = good->Save(); })) << "the save blocked";
    ASSERT_FALSE(saved);
    EXPECT_TRUE(util::is(saved.error(), http::ErrNotLockFile)) << saved.error().text();
    EXPECT_EQ(testsupport::fileTypeAt(lock), odd.type);
  }
  testsupport::UnprivilegedTempDir home;
  const std::string closed = home / "cookies.lock";
  std::ofstream(closed) << "";
  ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
  testsupport::giveToUnprivileged(home.path());
  const int outcome = testsupport::unprivileged([&] {
    auto jar = http::openCookieJar(util::NewOperatingSystem(), home / "cookies", options());
    if (jar) return 1;
    if (!util::is(jar.error(), http::ErrNotLockFile)) return 2;
    return testsupport::fileTypeAt(closed) == S_IFREG ? 0 : 3;
  });
  EXPECT_EQ(outcome, 0) << "1 opened, 2 not marked, 3 the lock file went";
}

using CookieJarSync = Fixture;

struct FileStamp {
  ino_t ino = 0;
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_mtim};
}

// A request that changes nothing the file holds leaves the file alone: sending cookies, an
// answer without cookies, a session cookie. A change of a persistent cookie is written.
TEST_F(CookieJarSync, ASaveWithNothingToWriteLeavesTheFileAlone) {
  const std::string path = dir.file("cookies");
  const char* url = "https://buy.store.test/";
  auto jar = open();
  jar->SetCookies(url, parse({"keep=1; Max-Age=3600"}));
  ASSERT_TRUE(jar->Save());
  const FileStamp written = stampOf(path);
  std::this_thread::sleep_for(10ms);
  now += 1s;
  EXPECT_EQ(names(jar->Cookies(url)), "keep=1");
  jar->SetCookies(url, {});
  ASSERT_TRUE(jar->Save());
  jar->SetCookies(url, parse({"session=1"}));
  ASSERT_TRUE(jar->Save());
  EXPECT_EQ(stampOf(path), written) << "the file was written again";
  EXPECT_EQ(names(open()->Cookies(url)), "keep=1");

  jar->SetCookies(url, parse({"keep=2; Max-Age=3600"}));
  ASSERT_TRUE(jar->Save());
  EXPECT_FALSE(stampOf(path) == written);
  EXPECT_EQ(names(open()->Cookies(url)), "keep=2");
  // A session cookie in place of a persistent one removes the file's copy.
  jar->SetCookies(url, parse({"keep=3"}));
  ASSERT_TRUE(jar->Save());
  EXPECT_EQ(names(open()->Cookies(url)), "");
}

// Every change of the file by another writer is seen by the next save, even one that keeps
// its size and comes within the same tick of the file system's clock, and an edit in place.
TEST_F(CookieJarSync, EveryChangeOfTheFileIsSeen) {
  const char* url = "https://buy.store.test/";
  auto a = open();
  auto b = open();
  for (int i = 10; i < 60; ++i) {
    SCOPED_TRACE(i);
    auto& writer = i % 2 ? a : b;
    auto& reader = i % 2 ? b : a;
    now += 1s;
    writer->SetCookies(url, parse({("x=" + std::to_string(i) + "; Max-Age=3600").c_str()}));
    ASSERT_TRUE(writer->Save());
    ASSERT_TRUE(reader->Save());
    ASSERT_EQ(names(reader->Cookies(url)), "x=" + std::to_string(i));
  }
  // Rewritten in place by another program: the same file, other contents.
  {
    std::ofstream out(dir.file("cookies"), std::ios::in | std::ios::out | std::ios::trunc);
    out << nlohmann::json{{"cookies", {fileEntry("edited", "1", "buy.store.test", "/")}}}.dump();
  }
  ASSERT_TRUE(a->Save());
  EXPECT_EQ(names(a->Cookies(url)), "edited=1");
}

// Several processes that each set cookies and save, over and over, lose none of each
// other's cookies.
TEST_F(CookieJarSync, ManyProcessesLoseNoUpdate) {
  constexpr int kProcesses = 4, kRounds = 20;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      http::CookieJarOptions o;
      o.lockTimeout = 10s;
      auto jar = http::openCookieJar(util::NewOperatingSystem(), dir.file("cookies"), o);
      if (!jar) _exit(1);
      const std::string url = "https://p" + std::to_string(p) + ".store.test/";
      for (int r = 0; r < kRounds; ++r) {
        (*jar)->SetCookies(url, {*http::parseSetCookie("r" + std::to_string(r) + "=1; Max-Age=3600")});
        if (!(*jar)->Save()) _exit(2);
        (void)(*jar)->Cookies(url);
        if (!(*jar)->Save()) _exit(3);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto jar = http::openCookieJar(util::NewOperatingSystem(), dir.file("cookies"), {});
  ASSERT_TRUE(jar) << jar.error().text();
  for (int p = 0; p < kProcesses; ++p)
    EXPECT_EQ((*jar)->Cookies("https://p" + std::to_string(p) + ".store.test/").size(), size_t(kRounds)) << p;
}

}  // namespace
