// The sign-in with the backend in the real window: the busy page, the e-mailed code, the
// account page, the token file, closing, and the next start that restores the account;
// and the Chinese texts of the first page. The application runs under Xvfb against the
// fake backend program on the test build's backend endpoint.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "tests/e2e/support/application.h"
#include "tests/e2e/support/artifacts.h"
#include "tests/e2e/support/driver.h"
#include "tests/e2e/support/fake_servers.h"
#include "tests/e2e/support/signin_steps.h"
#include "tests/e2e/support/text_checks.h"
#include "tests/e2e/support/user_home.h"
#include "tests/e2e/support/x_server.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEnglish = "en_US.UTF-8";
constexpr const char* kChinese = "zh_CN.UTF-8";
constexpr const char* kEmail = "reader.e2e@example.org";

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
    struct stat st{};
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
    ASSERT_TRUE(d.screenshot("signinsendcode", zh ? "signinsendcode-zh" : "signinsendcode-en",
                             zh ? &chinese : &english));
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

}  // namespace
}  // namespace e2e
