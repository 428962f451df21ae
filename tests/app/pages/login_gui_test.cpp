// The pages "login" and "authcode": texts, required fields, the two-factor branch by identity
// along the chain, the passphrase hand-over and the back buttons.
#include "tests/app/pages/store_pages_fixture.h"

namespace app::testing {
namespace {

// Adds login helpers to StorePagesTest, whose SetUp gives each test a new ScriptedStore, empty
// editors and no passphrase.
class LoginPagesTest : public StorePagesTest {
 protected:
  // The arguments are taken by value and moved into the editors, so callers can pass literals or
  // temporaries.
  void fill(std::string email, std::string password, std::string passphrase) {
    widgets.loginEmail.setText(std::move(email));
    widgets.loginPassword.setText(std::move(password));
    widgets.loginPassphrase.setText(std::move(passphrase));
  }
  // The answer is copied into the lambda, so every later Login call returns the same result, and
  // the argument can go out of scope. ScriptedStore still logs each call in store->logins.
  void answerLogin(util::Result<appstore::LoginOutput> answer) {
    store->login = [answer](const appstore::LoginInput&) { return answer; };
  }
};

// Each case sets the language, draws the page and compares every shown text in drawing order. Both
// pages must carry the shared backIcon as their navigation icon.
TEST_F(LoginPagesTest, TextsInBothLanguages) {
  struct Case {
    std::string page;
    bool zh;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"login",
       false,
       {"Apple Login", "Apple ID Email", "Apple ID Password", "Keychain Passphrase",
        "The Keychain Passphrase is different from the Apple ID password and is usually the login password for the "
        "current device.",
        "Login",
        "The above information is only used to request Apple's servers. Because login sessions are limited in "
        "validity, this software does not store login status and requires logging in each time you open it. If your "
        "session expires, please exit the software and reopen it."}},
      {"login",
       true,
       {"Apple 登录", "Apple ID 邮箱", "Apple ID 密码", "Keychain 密码",
        "Keychain Passphrase 与 Apple ID 密码不一样，一般是当前设备的登录密码。", "登录",
        "以上信息仅用于请求 Apple 的服务器。因为登录会话有实效性，所以本软件不存储登录状态，每次打开都需登录。"
        "如果遇到会话过期的情况，请退出软件重新打开。"}},
      {"authcode",
       false,
       {"Apple Auth Code", "Apple Auth Code", "Login",
        "Please check the pop-up verification code on one of your Apple devices."}},
      {"authcode", true, {"Apple 验证码", "Apple 验证码", "登录", "请在你的某个苹果设备查看弹出的验证码。"}},
  };
  for (const auto& c : cases) {
    isChinese = c.zh;
    showPage(c.page);
    EXPECT_EQ(shown(), c.texts) << c.page << (c.zh ? " zh" : " en");
    // Picks the bar of the page under test, so the English and Chinese cases of each page check
    // the same bar.
    EXPECT_EQ(c.page == "login" ? widgets.loginBar.navigationIcon() : widgets.authcodeBar.navigationIcon(), &backIcon);
  }
}

// The email and code editors report a mask of 0, while the password and passphrase editors report
// '*'. This is checked on the editors directly, without drawing a page.
TEST_F(LoginPagesTest, PasswordAndPassphraseAreMaskedTheCodeIsNot) {
  EXPECT_EQ(widgets.loginEmail.mask(), 0);
  EXPECT_EQ(widgets.loginPassword.mask(), '*');
  EXPECT_EQ(widgets.loginPassphrase.mask(), '*');
  EXPECT_EQ(widgets.authCode.mask(), 0);
}

// Each of the four cases leaves at least one login field empty, and the last leaves all three
// empty. The message is the same English text in both languages. The store must see no call at
// all, not even AccountInfo.
TEST_F(LoginPagesTest, AnEmptyFieldGivesYouForgotSomethingWithoutALogin) {
  struct Case {
    std::string email, password, passphrase;
  };
  const Case cases[] = {{"", "pw", "pp"}, {"a@b.c", "", "pp"}, {"a@b.c", "pw", ""}, {"", "", ""}};
  for (bool zh : {false, true}) {
    isChinese = zh;
    for (const auto& c : cases) {
      fill(c.email, c.password, c.passphrase);
      showPage("login");
      clickOn(widgets.login);
      EXPECT_EQ(state().errorText, "You forgot something") << c.email << "/" << c.password << "/" << c.passphrase;
      EXPECT_EQ(state().currentPage, "login");
      EXPECT_FALSE(state().busy);
      // Clearing the message here makes the next case show its own "You forgot something". Without
      // it, a message left from the case before would pass the check.
      withState([](PageState& s) { s.errorText.clear(); });
    }
    // The authcode page follows the same rule when its single editor is empty.
    widgets.authCode.setText("");
    showPage("authcode");
    clickOn(widgets.authLogin);
    EXPECT_EQ(state().errorText, "You forgot something");
    EXPECT_EQ(state().currentPage, "authcode");
    withState([](PageState& s) { s.errorText.clear(); });
  }
  // This covers all eight login clicks and both authcode clicks.
  EXPECT_TRUE(store->calls().empty());
}

// Fields holding only spaces count as filled in and reach the store unchanged. A login from the
// login page always sends an empty AuthCode. A successful LoginOutput opens "search".
TEST_F(LoginPagesTest, SpacesCountAsFilledInAndArePassedAsTyped) {
  fill(" ", "  ", "   ");
  answerLogin(appstore::LoginOutput{});
  showPage("login");
  clickOn(widgets.login);
  ASSERT_EQ(store->logins.size(), 1u);
  EXPECT_EQ(store->logins[0].Email, " ");
  EXPECT_EQ(store->logins[0].Password, "  ");
  EXPECT_EQ(store->logins[0].AuthCode, "");
  EXPECT_EQ(state().currentPage, "search");
}

// The script reads the passphrase while Login runs, so this passes only if the passphrase is
// handed over before the store is called, not after it returns.
TEST_F(LoginPagesTest, ThePassphraseReachesTheCredentialsStoreCallback) {
  EXPECT_FALSE(keychainPassphrase().get());  // nothing before a login
  fill("a@b.c", "pw", "device secret");
  std::string seenDuringLogin;
  store->login = [&](const appstore::LoginInput&) -> util::Result<appstore::LoginOutput> {
    auto p = keychainPassphrase().get();
    seenDuringLogin = p ? *p : "<none>";
    return appstore::LoginOutput{};
  };
  showPage("login");
  clickOn(widgets.login);
  EXPECT_EQ(seenDuringLogin, "device secret");
  EXPECT_EQ(state().currentPage, "search");
}

// Only the sentinel ErrAuthCodeIsRequired opens "authcode", whether it is returned bare or wrapped
// with %w, and it shows no message. An error with the same text but a different identity stays on
// "login" and shows its text. Any other error is shown the same way. Every outcome must clear
// busy.
TEST_F(LoginPagesTest, LoginOutcomes) {
  // This error has the sentinel's exact text but is a separate error, so it tells a match by
  // identity apart from a match by text.
  const util::Error sameText = util::newError("auth code is required");
  struct Case {
    std::string name;
    util::Result<appstore::LoginOutput> answer;
    std::string page, message;
  };
  const Case cases[] = {
      {"success", appstore::LoginOutput{}, "search", ""},
      {"the sentinel", util::fail(appstore::ErrAuthCodeIsRequired), "authcode", ""},
      {"the sentinel wrapped", util::fail(util::errorf("failed to login: %w", appstore::ErrAuthCodeIsRequired)),
       "authcode", ""},
      {"only the same text", util::fail(sameText), "login", "auth code is required"},
      {"another error", util::fail(util::newError("bad username or password")), "login", "bad username or password"},
  };
  for (const auto& c : cases) {
    fill("a@b.c", "pw", "pp");
    answerLogin(c.answer);
    showPage("login");
    clickOn(widgets.login);
    EXPECT_EQ(state().currentPage, c.page) << c.name;
    EXPECT_EQ(state().errorText, c.message) << c.name;
    EXPECT_FALSE(state().busy) << c.name;
    withState([](PageState& s) { s.errorText.clear(); });
  }
}

// The first login fails with the sentinel and opens "authcode", keeping the code editor's old
// text. From "authcode", the sentinel is no longer a branch: its text is shown as an error. Three
// logins are logged in total: one with no code, one with "000000" and one with "123456".
TEST_F(LoginPagesTest, AuthCodeRepeatsTheLoginWithTheCode) {
  fill("a@b.c", "pw", "pp");
  answerLogin(util::fail(appstore::ErrAuthCodeIsRequired));
  widgets.authCode.setText("from an earlier visit");
  showPage("login");
  clickOn(widgets.login);
  ASSERT_EQ(state().currentPage, "authcode");
  EXPECT_EQ(widgets.authCode.text(), "from an earlier visit");

  // A wrong code: the store's text, even the two-factor sentinel; the code stays.
  answerLogin(util::fail(appstore::ErrAuthCodeIsRequired));
  widgets.authCode.setText("000000");
  clickOn(widgets.authLogin);
  EXPECT_EQ(state().errorText, "auth code is required");
  EXPECT_EQ(state().currentPage, "authcode");
  // dismiss clicks "got" and asserts that the message is gone, after which the code page is drawn
  // again.
  dismiss();
  EXPECT_TRUE(showsText("Apple Auth Code"));
  EXPECT_EQ(widgets.authCode.text(), "000000");

  answerLogin(appstore::LoginOutput{});
  widgets.authCode.setText("123456");
  clickOn(widgets.authLogin);
  EXPECT_EQ(state().currentPage, "search");
  // logins[2] is the successful repeat. It must reuse the email and password from the login
  // editors and take the code from the authcode editor.
  ASSERT_EQ(store->logins.size(), 3u);
  EXPECT_EQ(store->logins[2].Email, "a@b.c");
  EXPECT_EQ(store->logins[2].Password, "pw");
  EXPECT_EQ(store->logins[2].AuthCode, "123456");
}

// Leaving "authcode" by its back button returns to "login" at once, with busy false.
TEST_F(LoginPagesTest, BackButtonsKeepTheFields) {
  fill("a@b.c", "pw", "pp");
  widgets.authCode.setText("12");
  showPage("authcode");
  clickOn(widgets.authcodeBar.navigation());
  EXPECT_EQ(state().currentPage, "login");
  EXPECT_FALSE(state().busy);
  // A new Login from here first tries again without a code.
  answerLogin(util::fail(appstore::ErrAuthCodeIsRequired));
  // The authcode editor still holds "12", yet a login started from the login page sends an empty
  // code.
  clickOn(widgets.login);
  ASSERT_EQ(store->logins.size(), 1u);
  EXPECT_EQ(store->logins[0].AuthCode, "");
  EXPECT_EQ(state().currentPage, "authcode");
  // Two back clicks walk from "authcode" to "login" and then to "account". All four editors keep
  // what was typed.
  clickOn(widgets.authcodeBar.navigation());
  clickOn(widgets.loginBar.navigation());
  EXPECT_EQ(state().currentPage, "account");
  EXPECT_EQ(widgets.loginEmail.text(), "a@b.c");
  EXPECT_EQ(widgets.loginPassword.text(), "pw");
  EXPECT_EQ(widgets.loginPassphrase.text(), "pp");
  EXPECT_EQ(widgets.authCode.text(), "12");
}

}  // namespace
}  // namespace app::testing
