// Start-up pieces without a window: the language choice, the configuration directory, the
// passphrase hand-over, the standard-logger line, the token file and the probe lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>
#include <utility>

#include "app/locale.h"
#include "app/probe_state.h"
#include "app/startup.h"
#include "app/texts.h"
#include "app/token_file.h"
#include "pkg/util/machine.h"
#include "pkg/util/operatingsystem.h"
#include "tests/support/forwarding_os.h"
#include "tests/support/odd_files.h"
#include "tests/support/shown_files_os.h"
#include "tests/support/sync_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace app {
namespace {

using Env = std::map<std::string, std::string>;

// The layer of a start while another start acts in its midst: `other` runs once, just before
// the first call that names `aside` (the first step of a move aside of `path`), through the
// machine's own layer. The type of everything that a rename takes away from `path` is kept.
struct AnotherStartAtTheMove : testsupport::ForwardingOS {
  std::string path, aside;
  std::function<void()> other;
  std::vector<mode_t> movedFromPath;

  util::Result<std::shared_ptr<util::File>> OpenFile(const std::string& p, int flags, mode_t mode) override {
    at(p);
    return real->OpenFile(p, flags, mode);
  }
  util::Status Rename(const std::string& from, const std::string& to) override {
    at(to);
    return kept(from, to, real->Rename(from, to));
  }
  util::Status RenameNoReplace(const std::string& from, const std::string& to) override {
    at(to);
    return kept(from, to, real->RenameNoReplace(from, to));
  }

 private:
  void at(const std::string& p) {
    if (p == aside && other) std::exchange(other, nullptr)();
  }
  util::Status kept(const std::string& from, const std::string& to, util::Status st) {
    if (st && from == path) movedFromPath.push_back(testsupport::fileTypeAt(to));
    return st;
  }
};

util::FileInfo lstatOf(const std::string& path) {
  auto info = util::NewOperatingSystem()->Lstat(path);
  return info ? *info : util::FileInfo{};
}

Getenv from(const Env& env) {
  return [env](const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
}

TEST(Locale, TagsAndTheChoiceOfChinese) {
  struct Case {
    Env env;
    std::vector<std::string> tags;
    bool chinese;
  };
  const Case cases[] = {
      {{}, {}, false},
      {{{"LANG", "zh_CN.UTF-8"}}, {"zh-CN"}, true},
      {{{"LANG", "zh_TW.UTF-8"}}, {"zh-TW"}, true},
      {{{"LANG", "zh"}}, {"zh"}, true},
      {{{"LANGUAGE", "zh_Hant_TW"}}, {"zh-Hant-TW"}, true},
      {{{"LANGUAGE", "en_US:zh_CN"}, {"LANG", "zh_CN.UTF-8"}}, {"en-US", "zh-CN", "zh-CN"}, false},
      {{{"LANGUAGE", ":zh_CN:"}}, {"zh-CN"}, true},
      {{{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, {"en-GB"}, false},
      {{{"LC_MESSAGES", "zh_SG"}, {"LANG", "en_US"}}, {"zh-SG"}, true},
      {{{"LC_ALL", "C"}, {"LANG", "zh_CN.UTF-8"}}, {}, false},
      {{{"LANG", "POSIX"}}, {}, false},
      {{{"LANG", "C.UTF-8"}}, {}, false},
      {{{"LANG", "zh_CN.GB2312@stroke"}}, {"zh-CN"}, true},
      {{{"LANG", "zu_ZA"}}, {"zu-ZA"}, false},
  };
  for (const auto& c : cases) {
    auto tags = preferredLocales(from(c.env));
    ASSERT_TRUE(tags);
    EXPECT_EQ(*tags, c.tags);
    EXPECT_EQ(chineseFirst(tags), c.chinese) << (c.tags.empty() ? "" : c.tags[0]);
  }
  EXPECT_FALSE(chineseFirst(util::fail(util::newError("no locale service"))));
}

TEST(Texts, ChineseFormsAndTheSharedExceptions) {
  EXPECT_EQ(tr(texts::kRequesting, false), "Requesting...");
  EXPECT_EQ(tr(texts::kRequesting, true), "请求中...");
  for (const Text* t : {&texts::kGot, &texts::kForgotSomething, &texts::kVipChat, &texts::kQuelt, &texts::kWindowTitle,
                        &texts::kVersionLabel})
    EXPECT_EQ(tr(*t, true), tr(*t, false));
  auto all = allFixedTexts();
  EXPECT_NE(std::find(all.begin(), all.end(), "请重启 App。"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "Velmora 验证码"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "未知错误"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "Start"), all.end());
  // The English set: no code point beyond Latin-1, so one Latin face covers it.
  auto english = allFixedTexts(false);
  for (const auto& t : english)
    for (unsigned char c : t) EXPECT_LT(c, 0xC4) << t;  // UTF-8 lead bytes up to U+00FF
  EXPECT_NE(std::find(english.begin(), english.end(), "unknown error"), english.end());
  EXPECT_NE(std::find(english.begin(), english.end(), "Start"), english.end());
}

TEST(ConfigDirectory, CreatedWith0700AndWhatIsNotADirectoryMovedAside) {
  testsupport::TempDir home;
  auto os = util::NewOperatingSystem();
  setenv("HOME", home.path().c_str(), 1);
  auto machine = util::machine::New(os);
  ASSERT_TRUE(createConfigDirectory(*os, *machine));
  struct stat st;
  ASSERT_EQ(::stat((home / ".wendlecrest").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(createConfigDirectory(*os, *machine));  // exists already

  testsupport::TempDir other;
  setenv("HOME", other.path().c_str(), 1);
  { std::ofstream(other / ".wendlecrest") << "x"; }
  ASSERT_TRUE(createConfigDirectory(*os, *machine));  // a plain file of that name goes aside
  EXPECT_TRUE(std::filesystem::is_directory(other / ".wendlecrest"));
  EXPECT_EQ(testsupport::readWholeFile(other / ".wendlecrest.unreadable").value_or(""), "x");

  setenv("HOME", (other / ".wendlecrest.unreadable").c_str(), 1);  // a home below a plain file
  auto st2 = createConfigDirectory(*os, *machine);
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().text(),
            "could not read metadata: stat " + (other / ".wendlecrest.unreadable") + "/.wendlecrest: Not a directory");

  setenv("HOME", "/proc/self/no-such-home", 1);
  auto st3 = createConfigDirectory(*os, *machine);
  ASSERT_FALSE(st3);
  EXPECT_EQ(st3.error().text().rfind("failed to create config directory: mkdir /proc/self/no-such-home", 0), 0u)
      << st3.error().text();
  unsetenv("HOME");
  EXPECT_EQ(configDirectory(""), ".wendlecrest");
  EXPECT_EQ(configDirectory("/h"), "/h/.wendlecrest");
}

// Two starts at once, each finding a plain file where the folder belongs: the other one moves
// the file aside and makes the folder while this one is about to move what it found. The
// other start's folder stays where it is, with what that start keeps in it, and is never
// moved, not even for a moment; this start goes on with it.
TEST(ConfigDirectory, AnotherStartsFolderIsNeverMovedAside) {
  testsupport::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  auto machine = util::machine::New(util::NewOperatingSystem());
  const std::string config = home / ".wendlecrest";
  { std::ofstream(config) << "x"; }
  auto os = std::make_shared<AnotherStartAtTheMove>();
  os->path = config;
  os->aside = config + ".unreadable";
  util::FileInfo made;
  os->other = [&] {
    ASSERT_TRUE(createConfigDirectory(*os->real, *machine));
    std::ofstream(config + "/cookies") << "theirs";
    made = lstatOf(config);
  };
  ASSERT_TRUE(createConfigDirectory(*os, *machine));
  unsetenv("HOME");
  EXPECT_FALSE(os->other) << "the other start did not run";
  EXPECT_TRUE(made.isDir);
  EXPECT_TRUE(util::sameFile(lstatOf(config), made)) << "the other start's folder was replaced";
  EXPECT_EQ(testsupport::readWholeFile(config + "/cookies").value_or(""), "theirs");
  EXPECT_EQ(testsupport::readWholeFile(config + ".unreadable").value_or(""), "x");
  EXPECT_EQ(testsupport::fileTypeAt(config + ".unreadable-2"), 0u);
  EXPECT_EQ(std::count(os->movedFromPath.begin(), os->movedFromPath.end(), S_IFDIR), 0);
}

// The same for the cookie file: another start moves the damaged file aside and writes its
// own while this one waits to move the damaged one. The other start's file stays and is what
// this start's jar reads.
TEST(CookieFile, AnotherStartsCookieFileIsNotMovedAside) {
  testsupport::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  auto machine = util::machine::New(util::NewOperatingSystem());
  const std::string cookies = home / ".wendlecrest/cookies";
  std::filesystem::create_directories(home / ".wendlecrest");
  { std::ofstream(cookies) << "garbage"; }
  auto os = std::make_shared<AnotherStartAtTheMove>();
  os->path = cookies;
  os->aside = cookies + ".unreadable";
  const std::string theirs = R"({"cookies":[]})";
  util::FileInfo written;
  os->other = [&] {
    ASSERT_TRUE(os->real->RenameNoReplace(cookies, cookies + ".unreadable"));
    ASSERT_TRUE(testsupport::writeWholeFile(cookies + ".new", theirs, 0600));
    ASSERT_TRUE(os->real->Rename(cookies + ".new", cookies));
    written = lstatOf(cookies);
  };
  auto jar = newCookieJar(os, *machine);
  unsetenv("HOME");
  ASSERT_TRUE(jar) << jar.error().text();
  EXPECT_FALSE(os->other) << "the other start did not run";
  EXPECT_TRUE(util::sameFile(lstatOf(cookies), written)) << "the other start's file was moved";
  EXPECT_EQ(testsupport::readWholeFile(cookies).value_or(""), theirs);
  EXPECT_EQ(testsupport::readWholeFile(cookies + ".unreadable").value_or(""), "garbage");
  EXPECT_EQ(testsupport::fileTypeAt(cookies + ".unreadable-2"), 0u);
}

TEST(Passphrase, TheCallbackErrorUntilSetThenTheValue) {
  PassphraseHolder h;
  auto none = h.get();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "keychain passphrase is required when not running in interactive mode; use the "
            "\"--keychain-passphrase\" flag");
  h.set("");  // an empty passphrase is still a passphrase
  ASSERT_TRUE(h.get());
  EXPECT_EQ(*h.get(), "");
  std::thread t([&] { h.set("secret"); });
  t.join();
  EXPECT_EQ(*h.get(), "secret");
  h.clear();
  EXPECT_FALSE(h.get());
}

TEST(StandardLog, DateTimeSpaceTextLineBreak) {
  std::string line = standardLogLine("cannot load cookies: bad");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} cannot load cookies: bad\n)")))
      << line;
}

TEST(TokenFile, ConfigurationDirectoryFromTheEnvironment) {
  struct FakeEnvOS : testsupport::ForwardingOS {
    Env env;
    std::string Getenv(const std::string& n) const override {
      auto it = env.find(n);
      return it == env.end() ? "" : it->second;
    }
  };
  struct Case {
    Env env;
    std::string path;  // empty: an error
  };
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}}, "/x/cfg/.kesp"},
      {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}, "/h/.config/.kesp"},
      {{{"HOME", "/h"}}, "/h/.config/.kesp"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    FakeEnvOS os;
    os.env = c.env;
    auto p = tokenFilePath(os);
    if (c.path.empty()) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().text(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
    } else {
      ASSERT_TRUE(p);
      EXPECT_EQ(*p, c.path);
    }
  }
}

// The system's files are read through the layer: this one shows the test's files at their
// paths.
TEST(TokenFile, MachineIdentifierWithFallback) {
  testsupport::TempDir d;
  { std::ofstream(d / "primary") << "0123abcd\n"; }
  { std::ofstream(d / "fallback") << "fedc\n"; }
  { std::ofstream(d / "empty") << "\n"; }
  struct Case {
    const char *primary, *fallback;
    std::string id;     // empty: an error
    std::string error;  // what the error says about the primary file
  };
  const Case cases[] = {
      {"primary", "fallback", "0123abcd", ""},
      {"missing", "fallback", "fedc", ""},
      {"empty", "fallback", "fedc", ""},
      {"missing", "missing2", "", d / "missing" + ": No such file or directory"},
      {"empty", "empty", "", "machine identifier in /etc/machine-id is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.primary) + ", " + c.fallback);
    testsupport::ShownFilesOS os;
    os.shown = {{"/etc/machine-id", d / c.primary}, {"/var/lib/dbus/machine-id", d / c.fallback}};
    auto id = readMachineId(os);
    if (c.id.empty()) {
      ASSERT_FALSE(id);
      EXPECT_NE(id.error().text().find(c.error), std::string::npos) << id.error().text();
    } else {
      ASSERT_TRUE(id) << id.error().text();
      EXPECT_EQ(*id, c.id);
    }
  }
}

// A system file is read as a regular file within a limit, and what else stands there is
// neither waited on nor read whole, nor moved: the fallback is read instead.
TEST(TokenFile, MachineIdentifierThatIsNoSmallFileGivesWayToTheFallback) {
  testsupport::TempDir d;
  { std::ofstream(d / "fallback") << "fedc\n"; }
  const std::string primary = d / "primary";
  std::vector<testsupport::OddFile> odd = testsupport::oddFiles();
  odd.push_back(testsupport::sparseFile("a sparse file of 30 GB", off_t(30) << 30));
  for (const auto& o : odd) {
    SCOPED_TRACE(o.kind);
    std::filesystem::remove_all(primary);
    o.make(primary);
    util::Result<std::string> id;
    ASSERT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), primary, [&] {
      id = readMachineIdFrom(*util::NewOperatingSystem(), primary, d / "fallback");
    })) << "the read blocked";
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, "fedc");
    EXPECT_EQ(testsupport::fileTypeAt(primary), o.type) << "left where it is";
  }
  std::filesystem::remove_all(primary);
  { std::ofstream(primary) << std::string(kMaxMachineIdBytes - 1, 'a') << "\n"; }
  EXPECT_EQ(readMachineIdFrom(*util::NewOperatingSystem(), primary, d / "fallback")->size(), kMaxMachineIdBytes - 1);
}

TEST(TokenFile, WrittenWholeWithMode0600AndNoTemporaryLeftBehind) {
  testsupport::TempDir d;
  auto os = util::NewOperatingSystem();
  std::string path = d.path() + "/cfg/.kesp";  // the directory does not exist yet
  ASSERT_TRUE(writeTokenFile(*os, path, "abc"));
  ASSERT_TRUE(writeTokenFile(*os, path, "de"));
  auto text = testsupport::readWholeFile(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "de");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d / "cfg")) entries++;
  EXPECT_EQ(entries, 1);

  // A directory where the file should go: the write fails, the directory stays as it was.
  std::filesystem::create_directories(d / "cfg2/.kesp/inner");
  auto st2 = writeTokenFile(*os, d / "cfg2/.kesp", "x");
  EXPECT_FALSE(st2);
  EXPECT_TRUE(std::filesystem::is_directory(d / "cfg2/.kesp/inner"));
  entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d / "cfg2")) entries++;
  EXPECT_EQ(entries, 1);
}

// A crash at any moment leaves the old token file or the new one: the new one is synced
// beside it, and its folder after the rename.
TEST(TokenFile, ReplacedDurably) {
  testsupport::TempDir d;
  auto os = util::NewOperatingSystem();
  const std::string path = d.path() + "/cfg/.kesp";
  ASSERT_TRUE(writeTokenFile(*os, path, "abc"));
  testsupport::takeSyncs();
  ASSERT_TRUE(writeTokenFile(*os, path, "de"));
  EXPECT_TRUE(testsupport::replacedDurably(testsupport::takeSyncs(), path));
}

// What the move-aside tests put at a path.
using Make = std::function<void(const std::string&)>;
Make file(const char* text) {
  return [text](const std::string& p) { std::ofstream(p) << text; };
}
void emptyDir(const std::string& p) { std::filesystem::create_directory(p); }
void fullDir(const std::string& p) {
  std::filesystem::create_directory(p);
  std::ofstream(p + "/inside") << "x";
}
void danglingLink(const std::string& p) { std::filesystem::create_symlink("nowhere", p); }

// Moving aside never replaces what an earlier start moved aside, whatever it is (a rename
// would replace a file or an empty directory): the new one takes the next free name, the
// older keeps its own and its content, and the path is free afterwards every time.
TEST(TokenFile, MovedAsideWhateverIsAlreadyAside) {
  testsupport::TempDir d;
  auto os = util::NewOperatingSystem();
  const std::string path = d / "cookies";
  const std::string aside = path + ".unreadable";
  struct Case {
    const char* name;
    Make older;  // empty: nothing aside yet
    Make bad;
  };
  const Case cases[] = {
      {"file, nothing aside", nullptr, file("new")},
      {"file over a file", file("older"), file("new")},
      {"directory over an empty directory", emptyDir, fullDir},
      {"directory over a file", file("older"), fullDir},
      {"file over an empty directory", emptyDir, file("new")},
      {"file over a full directory", fullDir, file("new")},
      {"directory over a full directory", fullDir, fullDir},
      {"file over a link to nothing", danglingLink, file("new")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"cookies", "cookies.unreadable", "cookies.unreadable-2", "cookies.unreadable-3"})
      std::filesystem::remove_all(d / name);
    if (c.older) c.older(aside);
    const mode_t olderType = testsupport::fileTypeAt(aside);
    c.bad(path);
    const mode_t badType = testsupport::fileTypeAt(path);
    ASSERT_TRUE(moveAsideUnreadable(*os, path, os->Lstat(path)));
    EXPECT_EQ(testsupport::fileTypeAt(path), 0u);
    const std::string to = c.older ? aside + "-2" : aside;
    EXPECT_EQ(testsupport::fileTypeAt(to), badType);
    if (badType == S_IFREG) {
      EXPECT_EQ(testsupport::readWholeFile(to).value_or(""), "new");
    }
    if (c.older) {
      EXPECT_EQ(testsupport::fileTypeAt(aside), olderType);
      if (olderType == S_IFREG) {
        EXPECT_EQ(testsupport::readWholeFile(aside).value_or(""), "older");
      }
      // The next one takes the name after.
      c.bad(path);
      ASSERT_TRUE(moveAsideUnreadable(*os, path, os->Lstat(path)));
      EXPECT_EQ(testsupport::fileTypeAt(aside + "-3"), badType);
      EXPECT_EQ(testsupport::fileTypeAt(to), badType);
    }
    struct stat st {};
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u);
  }
}

// What is moved aside is what was found at the path, never what took its name since (another
// start moved the one found aside and put its own there): a directory in place of what was
// found is not moved, not even for a moment; anything else is left where it is as well. What
// is gone, or was never found, is out of the way already.
TEST(TokenFile, MovedAsideIsOnlyWhatWasFound) {
  testsupport::TempDir d;
  const std::string path = d / "cookies";
  const std::string aside = path + ".unreadable";
  struct Case {
    const char* name;
    Make found;  // empty: nothing was found
    Make since;  // empty: nothing took its place
  };
  const Case cases[] = {
      {"a directory in place of a file", file("bad"), fullDir},
      {"an empty directory in place of a file", file("bad"), emptyDir},
      {"a directory in place of a link to nothing", danglingLink, emptyDir},
      {"another file in place of a file", file("bad"), file("good")},
      {"a file in place of a directory", fullDir, file("good")},
      {"another directory in place of a directory", emptyDir, fullDir},
      {"nothing in place of a file", file("bad"), nullptr},
      {"a file where nothing was found", nullptr, file("good")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"cookies", "cookies.unreadable", "cookies.unreadable-2"})
      std::filesystem::remove_all(d / name);
    auto os = std::make_shared<AnotherStartAtTheMove>();
    os->path = path;
    os->aside = aside;
    if (c.found) c.found(path);
    const mode_t foundType = testsupport::fileTypeAt(path);
    auto found = os->Lstat(path);
    util::FileInfo since;
    os->other = [&] {
      if (c.found) {
        ASSERT_TRUE(os->real->RenameNoReplace(path, aside));
      }
      if (c.since) c.since(path);
      since = lstatOf(path);
    };
    if (!c.found) std::exchange(os->other, nullptr)();  // before the call: nothing was moved
    ASSERT_TRUE(moveAsideUnreadable(*os, path, found));
    EXPECT_FALSE(os->other) << "the other start did not run";
    if (c.since) {
      EXPECT_TRUE(util::sameFile(lstatOf(path), since)) << "what took the name was moved";
      if (testsupport::fileTypeAt(path) == S_IFREG) {
        EXPECT_EQ(testsupport::readWholeFile(path).value_or(""), "good");
      }
    } else {
      EXPECT_EQ(testsupport::fileTypeAt(path), 0u);
    }
    EXPECT_EQ(testsupport::fileTypeAt(aside), foundType) << "what the other start moved aside";
    EXPECT_EQ(testsupport::fileTypeAt(aside + "-2"), 0u);
    if (since.isDir && found && !found->isDir) {
      EXPECT_EQ(std::count(os->movedFromPath.begin(), os->movedFromPath.end(), S_IFDIR), 0);
    }
  }
}

TEST(Probe, PageAndMessageLinesOnlyOnChange) {
  struct Case {
    ShownPage before, now;
    std::string lines;
  };
  const Case cases[] = {
      {{"busy", ""}, {"busy", ""}, ""},
      {{"busy", ""}, {"signinsendcode", ""}, "probe page=signinsendcode\n"},
      {{"busy", ""}, {"error", "a\nb"}, "probe page=error\nprobe message=a\\nb\n"},
      {{"error", "a"}, {"error", "b"}, "probe message=b\n"},
      {{"error", "a"}, {"error", "a"}, ""},
      {{"error", "a"}, {"none", ""}, "probe page=none\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(probeLines(c.before, c.now), c.lines);
}

}  // namespace
}  // namespace app
