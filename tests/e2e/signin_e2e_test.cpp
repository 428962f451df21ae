// The sign-in with the backend in the real window: the busy page, the e-mailed code, the
// account page, the token file, closing, and the next start that restores the account;
// unreadable token and cookie files; the Chinese texts of the first page, and an English
// start with a Latin font only. The application runs under Xvfb against the
// fake backend program on the test build's backend endpoint.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/settings.h"
#include "tests/e2e/support/application.h"
#include "tests/e2e/support/artifacts.h"
#include "tests/e2e/support/driver.h"
#include "tests/e2e/support/fake_servers.h"
#include "tests/e2e/support/signin_steps.h"
#include "tests/e2e/support/text_checks.h"
#include "tests/e2e/support/user_home.h"
#include "tests/e2e/support/x_server.h"
#include "tests/support/command.h"
#include "token/token.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEnglish = "en_US.UTF-8";
constexpr const char* kChinese = "zh_CN.UTF-8";
constexpr const char* kEmail = "reader.e2e@example.org";

using testsupport::readFile;

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  testsupport::writeFile(path, text);
  ::chmod(path.c_str(), mode);
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class SigninE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << x.failure();
    backend = std::make_unique<BackendProgram>(artifacts.path("fake_backend"));
    ASSERT_TRUE(backend->ok()) << backend->failure();
  }

  std::unique_ptr<Application> start(const UserHome& home, const std::string& lang, const std::string& run) {
    auto app = std::make_unique<Application>(x, WENDLECROFT_PROGRAM, home.setEnv(lang), UserHome::unsetEnv(),
                                             artifacts.path(run));
    EXPECT_TRUE(app->started());
    return app;
  }

  // The first page line is "busy", it stays for at least a second, and `next` follows it.
  void expectBusyThen(const Application& app, const std::string& next) {
    const Probe& p = app.probe();
    auto busy = p.waitPage("busy");
    ASSERT_TRUE(busy) << "no busy page:\n" << p.log().text();
    auto first = p.log().waitFor([](const std::string& l) { return pageOf(l).has_value(); }, 0, 1s);
    EXPECT_EQ(first, busy) << "a page before the busy page:\n" << p.log().text();
    auto after = p.nextPage(*busy);
    ASSERT_TRUE(after) << "the busy page never ended:\n" << p.log().text();
    EXPECT_EQ(pageOf(p.log().at(*after).text), next);
    auto shown = p.log().at(*after).at - p.log().at(*busy).at;
    EXPECT_GE(shown, 1000ms) << "the busy page showed for "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(shown).count() << " ms";
  }

  Artifacts artifacts;
  XServer x;
  std::unique_ptr<BackendProgram> backend;
};

TEST_F(SigninE2E, SignsInWithTheMailedCodeKeepsTheTokenAndRestoresTheAccountOnTheNextStart) {
  UserHome home;
  {
    auto app = start(home, kEnglish, "first-run");
    Driver d(*app, artifacts);
    ASSERT_TRUE(d.waitPage("busy"));
    d.snapshot("busy", "busy");
    expectBusyThen(*app, "signinsendcode");
    if (HasFatalFailure()) return;

    Rect email;
    ASSERT_TRUE(d.widget("signinsendcode", "email", &email));
    Image page;
    ASSERT_TRUE(d.screenshot("signinsendcode", "signinsendcode", &page));
    // The page background in the margins around the card, the title bar black across the
    // width with the white title in it.
    for (auto [px, py] : {std::pair{5, 100}, {page.width() - 5, 300}, {page.width() / 2, page.height() - 5}})
      EXPECT_EQ(page.at(px, py), kPageBackground) << px << "," << py;
    for (int px : {5, page.width() / 4, page.width() - 5}) {
      EXPECT_EQ(page.at(px, 2), kBlack) << px;
      EXPECT_EQ(page.at(px, kTitleBarHeight - 1), kBlack) << px;
    }
    EXPECT_GT(page.countNot(Rect{0, 0, page.width(), kTitleBarHeight}, kBlack), 0) << "no title";
    EXPECT_EQ(page.at(page.width() / 2, kTitleBarHeight + 2), kPageBackground);

    size_t mailed = backend->mark();
    std::string code;
    ASSERT_TRUE(signInByCode(d, kEmail, [&]() -> std::optional<std::string> {
      auto c = backend->waitCode(kEmail, mailed, kProbeTimeout);
      if (c) code = *c;
      return c;
    }));
    EXPECT_EQ(code.size(), 6u) << code;
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
    ASSERT_TRUE(d.screenshot("account", "account", &page));

    // The sealed account token, readable by its owner only.
    struct stat st {};
    ASSERT_EQ(::stat(home.tokenFile().c_str(), &st), 0) << home.tokenFile();
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_GT(st.st_size, 0);

    ASSERT_TRUE(d.closeWithStatus(0));
  }
  {
    // The next start restores the account from the token file: the account page at once.
    auto app = start(home, kEnglish, "second-run");
    Driver d(*app, artifacts);
    expectBusyThen(*app, "account");
    if (HasFatalFailure()) return;
    Rect startButton;
    ASSERT_TRUE(d.widget("account", "start", &startButton));
    Image page;
    ASSERT_TRUE(d.screenshot("account", "account-restored", &page));
    ASSERT_TRUE(d.closeWithStatus(0));
    EXPECT_FALSE(app->probe().waitPage("signinsendcode", 0, 0ms)) << "the sign-in page showed again";
  }
}

TEST_F(SigninE2E, ChineseLocaleDrawsTheChineseTextsOfTheFirstPage) {
  Image english, chinese;
  Rect getCodeZh;
  for (const char* lang : {kEnglish, kChinese}) {
    SCOPED_TRACE(lang);
    UserHome home;
    const bool zh = std::string(lang) == kChinese;
    auto app = start(home, lang, zh ? "chinese" : "english");
    Driver d(*app, artifacts);
    ASSERT_TRUE(d.waitPage("busy"));
    d.snapshot("busy", zh ? "busy-zh" : "busy-en");
    Rect getCode;
    ASSERT_TRUE(d.widget("signinsendcode", "getcode", &getCode));
    ASSERT_TRUE(
        d.screenshot("signinsendcode", zh ? "signinsendcode-zh" : "signinsendcode-en", zh ? &chinese : &english));
    if (zh) getCodeZh = getCode;
    ASSERT_TRUE(d.closeWithStatus(0));
  }
  // "Velmora 登录" where "Velmora Signin" was, and "获取验证码" drawn with its five glyphs.
  EXPECT_TRUE(titleDiffers(english, chinese));
  EXPECT_TRUE(fullWidthLabel(chinese, getCodeZh, 5));
  // The rest of the page differs too: the hint, the button and the note.
  Rect card{0, kTitleBarHeight, english.width(), english.height() - kTitleBarHeight};
  EXPECT_GT(english.countDifferent(chinese, card), 200);
}

// A token file that no start can open (damaged, or sealed on another machine) and a cookie
// file that is not one are moved aside; the start goes on to the sign-in page instead of
// asking for a restart that never helps.
TEST_F(SigninE2E, UnreadableTokenAndCookieFilesAreMovedAsideAndTheSignInPageFollows) {
  // Sealed with the program's label under another machine identifier.
  auto foreign = token::Encrypt("0123456789abcdef0123456789abcdef", app::settings::current().tokenLabel, "acct");
  ASSERT_TRUE(foreign) << foreign.error().text();
  const std::string damagedCookies = "{not a cookie file";
  // token, cookie file; empty: a FIFO at the token's path and a directory at the cookie file's
  struct Case {
    const char* name;
    std::string token, cookies;
  } cases[] = {{"damaged", "not a sealed token\n", damagedCookies},
               {"foreign", *foreign, damagedCookies},
               {"fifo and directory", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserHome home;
    const std::string cookies = home.path() + "/.wendlecrest/cookies";
    ::mkdir((home.path() + "/.wendlecrest").c_str(), 0700);
    if (c.token.empty()) {
      ::mkdir(home.configDir().c_str(), 0700);
      ASSERT_EQ(::mkfifo(home.tokenFile().c_str(), 0600), 0);
      ASSERT_EQ(::mkdir(cookies.c_str(), 0755), 0);
    } else {
      writeFile(home.tokenFile(), c.token, 0600);
      writeFile(cookies, c.cookies, 0644);
    }
    auto app = start(home, kEnglish, std::string("unreadable-") + c.name);
    Driver d(*app, artifacts);
    expectBusyThen(*app, "signinsendcode");
    if (HasFatalFailure()) return;
    EXPECT_FALSE(app->probe().waitMessage(0, 0ms)) << app->probe().log().text();
    ASSERT_TRUE(d.closeWithStatus(0));

    EXPECT_EQ(::access(home.tokenFile().c_str(), F_OK), -1) << "the token file stayed";
    EXPECT_EQ(::access(cookies.c_str(), F_OK), -1) << "the cookie file stayed";
    if (c.token.empty()) {
      struct stat token {
      }, jar{};
      ASSERT_EQ(::lstat((home.tokenFile() + ".unreadable").c_str(), &token), 0);
      EXPECT_TRUE(S_ISFIFO(token.st_mode));
      ASSERT_EQ(::lstat((cookies + ".unreadable").c_str(), &jar), 0);
      EXPECT_TRUE(S_ISDIR(jar.st_mode));
      EXPECT_EQ(modeOf(cookies + ".unreadable"), 0700u);
    } else {
      EXPECT_EQ(readFile(home.tokenFile() + ".unreadable"), c.token);
      EXPECT_EQ(readFile(cookies + ".unreadable"), c.cookies);
      EXPECT_EQ(modeOf(cookies + ".unreadable"), 0600u);
    }
    EXPECT_EQ(modeOf(home.tokenFile() + ".unreadable"), 0600u);
  }
}

// With fontconfig pointed at a folder that holds one Latin font, an English start opens the
// window and draws the first page; a Chinese start still needs the Chinese faces.
TEST_F(SigninE2E, AnEnglishStartNeedsOnlyALatinFont) {
  UserHome home;
  const std::string fonts = home.path() + "/fonts";
  ASSERT_EQ(::mkdir(fonts.c_str(), 0700), 0);
  ASSERT_EQ(::symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", (fonts + "/DejaVuSans.ttf").c_str()), 0);
  const std::string config = home.path() + "/fonts.conf";
  writeFile(config,
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
            "  <dir>" +
                fonts + "</dir>\n  <cachedir>" + home.path() + "/fontcache</cachedir>\n</fontconfig>\n",
            0600);
  for (const char* lang : {kEnglish, kChinese}) {
    SCOPED_TRACE(lang);
    auto env = home.setEnv(lang);
    env.push_back("FONTCONFIG_FILE=" + config);
    const bool zh = std::string(lang) == kChinese;
    Application app(x, WENDLECROFT_PROGRAM, env, UserHome::unsetEnv(),
                    artifacts.path(zh ? "latin-font-zh" : "latin-font-en"));
    ASSERT_TRUE(app.started());
    if (zh) {
      auto status = app.process().wait(30000ms);
      ASSERT_TRUE(status) << "the Chinese start did not end";
      EXPECT_EQ(*status, 1);
      EXPECT_NE(app.process().err().text().find("does not cover"), std::string::npos) << app.process().err().text();
      continue;
    }
    Driver d(app, artifacts);
    Rect getCode;
    ASSERT_TRUE(d.widget("signinsendcode", "getcode", &getCode)) << app.probe().log().text();
    Image page;
    ASSERT_TRUE(d.screenshot("signinsendcode", "signinsendcode-latin-font", &page));
    EXPECT_GT(page.countNot(Rect{0, 0, page.width(), kTitleBarHeight}, kBlack), 0) << "no title";
    ASSERT_TRUE(d.closeWithStatus(0));
  }
}

}  // namespace
}  // namespace e2e
