// The backend sign-in pages "signinsendcode" and "signin": their texts in both languages,
// their clicks and their jobs on the real worker against a backend client of the test's.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/settings.h"
#include "app/token_file.h"
#include "tests/app/page_fixture.h"
#include "tests/app/unreachable_backend.h"
#include "token/token.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// Drives the two sign-in pages through PageTest, whose `fake` backend client records requests and
// whose factoryCalls counts client creations.
class SigninPagesTest : public PageTest {
 protected:
  // Reads the whole token file into a string. A missing file gives an empty string.
  std::string readTokenFile() {
    std::ifstream in(tokenFile());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Gets to "signin" through the real send-code job.
  void reachSignin(const std::string& email = "me@x.org") {
    // Scripts a send-code answer. Because the ASSERT sits in a void helper, a failure ends only
    // this helper, and the calling test then goes on.
    fake->sendCode = [](const pb::KespSigninSendCodeI&) -> util::Result<pb::Token> {
      return pb::Token{.Token_ = "code-token"};
    };
    widgets.signinEmail.setText(email);
    showPage("signinsendcode");
    clickOn(widgets.getCode);
    ASSERT_EQ(state().currentPage, "signin");
  }
};

// Each case compares every text the page draws, in order, for one page and language.
TEST_F(SigninPagesTest, TextsInBothLanguages) {
  struct Case {
    std::string page;
    bool zh;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"signinsendcode",
       false,
       {"Velmora Signin", "Email", "Get Code",
        "This step is to signin to Velmora. It has nothing to do with your Apple ID."}},
      {"signinsendcode", true, {"Velmora 登录", "邮箱", "获取验证码", "这一步是登录 Velmora。与你的 Apple ID 无关。"}},
      {"signin", false, {"Velmora Code", "Code", "Signin"}},
      {"signin", true, {"Velmora 验证码", "验证码", "登录"}},
  };
  for (const auto& c : cases) {
    isChinese = c.zh;
    showPage(c.page);
    EXPECT_EQ(shown(), c.texts) << c.page << (c.zh ? " zh" : " en");
  }
}

// "signinsendcode" has no navigation icon. "signin" shows backIcon, and its positive width proves
// the button was laid out.
TEST_F(SigninPagesTest, OnlySigninHasABackButton) {
  showPage("signinsendcode");
  EXPECT_EQ(widgets.signinsendcodeBar.navigationIcon(), nullptr);
  showPage("signin");
  EXPECT_EQ(widgets.signinBar.navigationIcon(), &backIcon);
  EXPECT_GT(widgets.signinBar.navigation().lastRect().w, 0);
}

// Both pages refuse an empty field in both languages. factoryCalls staying 0 shows the backend
// client is made only when a request is really sent.
TEST_F(SigninPagesTest, EmptyFieldsGiveYouForgotSomethingWithoutACall) {
  for (bool zh : {false, true}) {
    isChinese = zh;
    widgets.signinEmail.setText("");
    showPage("signinsendcode");
    clickOn(widgets.getCode);
    EXPECT_EQ(state().errorText, "You forgot something");
    EXPECT_EQ(state().currentPage, "signinsendcode");
    EXPECT_FALSE(state().busy);
    withState([](PageState& s) { s.errorText.clear(); });

    // The email is filled in, so on "signin" only the code field is empty.
    widgets.signinEmail.setText("me@x.org");
    widgets.signinCode.setText("");
    showPage("signin");
    clickOn(widgets.signin);
    EXPECT_EQ(state().errorText, "You forgot something");
    EXPECT_EQ(state().currentPage, "signin");
    withState([](PageState& s) { s.errorText.clear(); });
  }
  EXPECT_TRUE(fake->calls().empty());
  EXPECT_EQ(factoryCalls, 0);
}

// An email of two spaces is sent as typed, with Device "darwin". The returned token is kept as
// state().codeToken for the signin request.
TEST_F(SigninPagesTest, SendCodeSendsTheTextAsTypedAndOpensSignin) {
  fake->sendCode = [](const pb::KespSigninSendCodeI&) -> util::Result<pb::Token> {
    return pb::Token{.Token_ = "ct-1"};
  };
  widgets.signinEmail.setText("  ");  // spaces are not empty
  showPage("signinsendcode");
  clickOn(widgets.getCode);
  ASSERT_EQ(fake->sendCodeRequests.size(), 1u);
  EXPECT_EQ(fake->sendCodeRequests[0].Email, "  ");
  EXPECT_EQ(fake->sendCodeRequests[0].Device, "darwin");
  EXPECT_EQ(state().codeToken, "ct-1");
  EXPECT_EQ(state().currentPage, "signin");
  EXPECT_FALSE(state().busy);
  EXPECT_TRUE(showsText("Velmora Code"));
  EXPECT_EQ(factoryCalls, 1);

  // A second request replaces the code token; the client is made only once.
  fake->sendCode = [](const pb::KespSigninSendCodeI&) -> util::Result<pb::Token> {
    return pb::Token{.Token_ = "ct-2"};
  };
  showPage("signinsendcode");
  clickOn(widgets.getCode);
  // The second send-code click replaces the token with "ct-2". factoryCalls stays at 1 because the
  // client made for the first request is reused.
  EXPECT_EQ(state().codeToken, "ct-2");
  EXPECT_EQ(factoryCalls, 1);
}

// The backend's text is shown as is, and the page stays put. After "got" dismisses it, the form is
// drawn again with the email kept.
TEST_F(SigninPagesTest, SendCodeFailuresShowTheirTextAndStay) {
  fake->sendCode = [](const pb::KespSigninSendCodeI&) -> util::Result<pb::Token> {
    return util::fail(util::newError("rpc error: code = InvalidArgument desc = bad email"));
  };
  widgets.signinEmail.setText("x");
  showPage("signinsendcode");
  clickOn(widgets.getCode);
  EXPECT_EQ(state().errorText, "rpc error: code = InvalidArgument desc = bad email");
  EXPECT_EQ(state().currentPage, "signinsendcode");
  EXPECT_TRUE(showsText("rpc error: code = InvalidArgument desc = bad email"));
  clickOn(widgets.got);
  EXPECT_TRUE(showsText("Get Code"));
  EXPECT_EQ(widgets.signinEmail.text(), "x");
}

// A failure whose error has no text still shows as a failure, not as nothing happening.
TEST_F(SigninPagesTest, FailureWithoutTextStillShowsAMessage) {
  fake->sendCode = [](const pb::KespSigninSendCodeI&) -> util::Result<pb::Token> {
    return util::fail(util::newError(""));
  };
  // An error with empty text is replaced by a localized "unknown error", so a failure never passes
  // silently. Clicking "got" then clears the message.
  for (auto [zh, text] : {std::pair{false, "unknown error"}, std::pair{true, "未知错误"}}) {
    isChinese = zh;
    widgets.signinEmail.setText("x");
    showPage("signinsendcode");
    clickOn(widgets.getCode);
    EXPECT_EQ(state().errorText, text);
    EXPECT_EQ(state().currentPage, "signinsendcode");
    EXPECT_TRUE(showsText(text));
    clickOn(widgets.got);
    EXPECT_EQ(state().errorText, "");
  }
}

// With the backend unreachable, "Get Code" ends at the call deadline with the transport's text
// (and does not show "Requesting..." for ever).
TEST_F(SigninPagesTest, AnUnreachableBackendEndsGetCodeAtTheDeadline) {
  // clickOn returns with busy false, so the job must end by itself once the two-second call
  // deadline passes, with the transport's deadline text as the error.
  kespFactory() = unreachableBackend(2s);
  widgets.signinEmail.setText("me@x.org");
  showPage("signinsendcode");
  clickOn(widgets.getCode);
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(state().errorText, kDeadlineText);
  EXPECT_TRUE(showsText(kDeadlineText));
  EXPECT_EQ(state().currentPage, "signinsendcode");
  clickOn(widgets.got);
  EXPECT_TRUE(showsText("Get Code"));
}

// When the factory cannot build a client, its error text becomes the send-code job's message, and
// the page stays on "signinsendcode".
TEST_F(SigninPagesTest, ClientThatCannotBeMadeFailsTheSendCodeJob) {
  kespFactory() = []() -> util::Result<std::shared_ptr<pb::KespAClient>> {
    return util::fail(util::newError("failed to parse root certificate"));
  };
  widgets.signinEmail.setText("x");
  showPage("signinsendcode");
  clickOn(widgets.getCode);
  EXPECT_EQ(state().errorText, "failed to parse root certificate");
  EXPECT_EQ(state().currentPage, "signinsendcode");
}

// Back from "signin" needs no job and no backend call. The single recorded call is the send-code
// request from reachSignin.
TEST_F(SigninPagesTest, BackGoesToSigninsendcodeAtOnceAndFieldsKeepTheirTexts) {
  reachSignin("me@x.org");
  widgets.signinCode.setText("1234");
  clickOn(widgets.signinBar.navigation());
  EXPECT_EQ(state().currentPage, "signinsendcode");
  EXPECT_FALSE(state().busy);
  EXPECT_TRUE(showsText("Get Code"));
  EXPECT_EQ(widgets.signinEmail.text(), "me@x.org");
  EXPECT_EQ(widgets.signinCode.text(), "1234");
  EXPECT_EQ(fake->calls().size(), 1u);  // only the send-code call
}

// The signin request combines the code token from the send-code step, the email from its editor,
// the typed code and OS "darwin". The returned token is then looked up with getAuth. The token
// file must be owner-only (0600) and must decrypt, with the machine ID and the settings' token
// label, back to the account token.
TEST_F(SigninPagesTest, SigninWritesTheTokenFileAndOpensTheAccount) {
  reachSignin("me@x.org");
  fake->signin = [](const pb::KespSigninI&) -> util::Result<pb::Token> { return pb::Token{.Token_ = "account-token"}; };
  fake->getAuth = [](const pb::Token&) -> util::Result<pb::KespUser> {
    return pb::KespUser{.ID = 42, .Email = "me@x.org"};
  };
  widgets.signinCode.setText("123456");
  clickOn(widgets.signin);

  ASSERT_EQ(fake->signinRequests.size(), 1u);
  const auto& req = fake->signinRequests[0];
  EXPECT_EQ(req.CodeToken, "code-token");
  EXPECT_EQ(req.Email, "me@x.org");
  EXPECT_EQ(req.Code, "123456");
  EXPECT_EQ(req.OS, "darwin");
  ASSERT_EQ(fake->getAuthRequests.size(), 1u);
  EXPECT_EQ(fake->getAuthRequests[0].Token_, "account-token");

  EXPECT_EQ(state().currentPage, "account");
  EXPECT_EQ(state().accountToken, "account-token");
  EXPECT_EQ(state().currentUser.ID, 42);
  EXPECT_EQ(state().errorText, "");

  struct stat st;
  ASSERT_EQ(::stat(tokenFile().c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto id = readMachineId(*util::NewOperatingSystem());
  ASSERT_TRUE(id);
  auto opened = token::Decrypt(*id, app::settings::current().tokenLabel, readTokenFile());
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->text, "account-token");
}

// The token file is written before the user lookup. So when the lookup fails, the page stays on
// "signin" with no account token in state, yet the file remains for startupJob to use.
TEST_F(SigninPagesTest, FailedLookupAfterSigninKeepsTheTokenFileForTheNextStart) {
  reachSignin();
  fake->signin = [](const pb::KespSigninI&) -> util::Result<pb::Token> { return pb::Token{.Token_ = "tok"}; };
  fake->getAuth = [](const pb::Token&) -> util::Result<pb::KespUser> {
    return util::fail(util::newError("rpc error: code = Unavailable desc = down"));
  };
  widgets.signinCode.setText("1");
  clickOn(widgets.signin);
  EXPECT_EQ(state().errorText, "rpc error: code = Unavailable desc = down");
  EXPECT_EQ(state().currentPage, "signin");
  EXPECT_EQ(state().accountToken, "");

  // The next start restores the account from the file.
  fake->getAuth = [](const pb::Token& t) -> util::Result<pb::KespUser> {
    // ID 9 is returned only for the token "tok", so ending with user 9 proves startup decrypted
    // the file to the signed-in token.
    return pb::KespUser{.ID = t.Token_ == "tok" ? 9 : 0};
  };
  // Resetting to a fresh PageState with busy set mimics a new start before the startup job runs.
  withState([](PageState& s) {
    s = PageState{};
    s.busy = true;
  });
  jobs.send([] { startupJob(); });
  waitIdle();
  EXPECT_EQ(state().currentPage, "account");
  EXPECT_EQ(state().currentUser.ID, 9);
}

// The old file is longer than the new content and has mode 0644.
TEST_F(SigninPagesTest, SigninReplacesAnExistingTokenFile) {
  { std::ofstream(tokenFile()) << "old content that is much longer than the new one ......."; }
  ::chmod(tokenFile().c_str(), 0644);
  reachSignin();
  fake->signin = [](const pb::KespSigninI&) -> util::Result<pb::Token> { return pb::Token{.Token_ = "t"}; };
  fake->getAuth = [](const pb::Token&) -> util::Result<pb::KespUser> { return pb::KespUser{.ID = 1}; };
  widgets.signinCode.setText("1");
  clickOn(widgets.signin);
  std::string text = readTokenFile();
  // A one-character token must give exactly 2 * 1 + 64 = 66 bytes. Any leftover tail of the longer
  // old content would make the file bigger.
  EXPECT_EQ(text.size(), 2 * 1 + 64u);
  struct stat st;
  ASSERT_EQ(::stat(tokenFile().c_str(), &st), 0);
  // The mode is 0600 even though the file existed as 0644, so the permissions are set again.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A rejected code shows the backend's text and stays on "signin". Since the signin step failed, no
// token file may exist afterwards.
TEST_F(SigninPagesTest, SigninFailureShowsTheBackendText) {
  reachSignin();
  fake->signin = [](const pb::KespSigninI&) -> util::Result<pb::Token> {
    return util::fail(util::newError("rpc error: code = PermissionDenied desc = wrong code"));
  };
  widgets.signinCode.setText("000");
  clickOn(widgets.signin);
  EXPECT_EQ(state().errorText, "rpc error: code = PermissionDenied desc = wrong code");
  EXPECT_EQ(state().currentPage, "signin");
  struct stat st;
  EXPECT_NE(::stat(tokenFile().c_str(), &st), 0);
}

}  // namespace
}  // namespace app::testing
