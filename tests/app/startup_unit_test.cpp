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
#include "tests/support/another_start_at_the_move.h"
#include "tests/support/env_os.h"
#include "tests/support/odd_files.h"
#include "tests/support/shown_files_os.h"
#include "tests/support/sync_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace app {
namespace {

using Env = std::map<std::string, std::string>;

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
  auto os = std::make_shared<testsupport::AnotherStartAtTheMove>();
  os->path = config;
  os->aside = config + ".unreadable";
  util::FileInfo made;
  os->other = [&] {
    ASSERT_TRUE(createConfigDirectory(*os->real, *machine));
    std::ofstream(config + "/cookies") << "theirs";
    made = testsupport::lstatOf(config);
  };
  ASSERT_TRUE(createConfigDirectory(*os, *machine));
  unsetenv("HOME");
  EXPECT_FALSE(os->other) << "the other start did not run";
  EXPECT_TRUE(made.isDir);
  EXPECT_TRUE(util::sameFile(testsupport::lstatOf(config), made)) << "the other start's folder was replaced";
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
  auto os = std::make_shared<testsupport::AnotherStartAtTheMove>();
  os->path = cookies;
  os->aside = cookies + ".unreadable";
  const std::string theirs = R"({"cookies":[]})";
  util::FileInfo written;
  os->other = [&] {
    ASSERT_TRUE(os->real->RenameNoReplace(cookies, cookies + ".unreadable"));
    ASSERT_TRUE(testsupport::writeWholeFile(cookies + ".new", theirs, 0600));
    ASSERT_TRUE(os->real->Rename(cookies + ".new", cookies));
    written = testsupport::lstatOf(cookies);
  };
  auto jar = newCookieJar(os, *machine);
  unsetenv("HOME");
  ASSERT_TRUE(jar) << jar.error().text();
  EXPECT_FALSE(os->other) << "the other start did not run";
  EXPECT_TRUE(util::sameFile(testsupport::lstatOf(cookies), written)) << "the other start's file was moved";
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
    testsupport::EnvOS os(c.env);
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
