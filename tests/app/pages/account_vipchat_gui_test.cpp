// The pages "account" and "vipchat": texts in both languages, "Start", the chat token job,
// the copy buttons and the chat application's button through the real URL opener.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "app/settings.h"
#include "app/url_opener.h"
#include "tests/app/pages/store_pages_fixture.h"

namespace app::testing {
namespace {

class AccountPagesTest : public StorePagesTest {
 protected:
  // Puts a signed-in user and an account token straight into the shared page state, so pages that
  // need a session can be shown without running the sign-in job; "account-token" is the value that
  // the chat token request carries later.
  void signedIn(const std::string& email = "me@x.org") {
    withState([&](PageState& s) {
      s.currentUser = {.ID = 5, .Email = email};
      s.accountToken = "account-token";
    });
  }
  // The lambda captures the token by value, so it stays valid after the caller's string is gone;
  // every request gets the same answer.
  void chatToken(std::string token) {
    fake->vipChatToken = [token](const pb::Token&) -> util::Result<pb::Token> { return pb::Token{.Token_ = token}; };
  }
  // Gets to "vipchat" through the real job.
  void reachVipchat(const std::string& token) {
    signedIn();
    chatToken(token);
    showPage("account");
    // clickOn waits for the worker's job, so the page has already changed when the state is read
    // below.
    clickOn(widgets.vipChat);
    ASSERT_EQ(state().currentPage, "vipchat");
  }
};

TEST_F(AccountPagesTest, TextsInBothLanguages) {
  signedIn("me@x.org");
  withState([](PageState& s) { s.vipChatToken = "tok"; });
  const std::string key = kChatIdAndKey;
  struct Case {
    std::string page;
    bool zh;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"account", false, {"Account", "me@x.org", "VIP Chat", "Start", "v20251001"}},
      {"account", true, {"账户", "me@x.org", "VIP Chat", "开始", "v20251001"}},
      {"vipchat",
       false,
       {"VIP Chat", "1. Install and Open Quelt", "Quelt", "2. Signin Quelt", "3. Tap the upper right corner + icon",
        "4. Tap Join Chat", "5. Enter Chat and Key: " + key, "Copy", "6. Enter Chat Name and choose Chat Avatar",
        "7. Enter Your Name and choose Your Avatar", "8. Enter User Token: tok", "Copy"}},
      {"vipchat",
       true,
       {"VIP Chat", "1. 安装并打开 Quelt", "Quelt", "2. 登录 Quelt", "3. 点击右上角 + 图标", "4. 点击 加入 Chat",
        "5. 输入 Chat and Key: " + key, "复制", "6. 填写 Chat 名称并选择 Chat 头像", "7. 填写你的名称并选择你的头像",
        "8. 输入 User Token: tok", "复制"}},
  };
  // Each case switches the language and redraws; shown() lists the texts of that frame in drawing
  // order, so the whole vector must match, including both copy labels.
  for (const auto& c : cases) {
    isChinese = c.zh;
    showPage(c.page);
    EXPECT_EQ(shown(), c.texts) << c.page << (c.zh ? " zh" : " en");
  }
  EXPECT_EQ(key.size(), 73u);
}

TEST_F(AccountPagesTest, AccountWithoutEmailKeepsItsButtonsInPlace) {
  signedIn("me@x.org");
  showPage("account");
  ui::Rect withEmail = widgets.start.lastRect();
  signedIn("");
  showPage("account");
  // With an empty address an empty text is still drawn in the second place, and the Start button's
  // y and height match those laid out with an address.
  EXPECT_EQ(shown()[1], "");
  EXPECT_EQ(widgets.start.lastRect().y, withEmail.y);
  EXPECT_EQ(widgets.start.lastRect().h, withEmail.h);
}

TEST_F(AccountPagesTest, StartOpensLoginAtOnceWithoutABusyPage) {
  signedIn();
  showPage("account");
  ui::Rect r = widgets.start.lastRect();
  headless().queueClick(float(r.x + r.w / 2), float(r.y + r.h / 2));
  // Zero extra frames and no waitIdle: if Start handed a job to the worker, it would still count
  // as outstanding or leave busy set when checked below.
  headless().settle([](const ui::Context& gtx) { frame(gtx); }, 0);
  draw();  // the frame whose click handling sees the click
  EXPECT_EQ(state().currentPage, "login");
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(jobs.outstanding(), 0);
  draw();
  EXPECT_TRUE(showsText("Apple Login"));
  EXPECT_TRUE(fake->calls().empty());
}

TEST_F(AccountPagesTest, EveryVipChatClickAsksTheBackendAgain) {
  signedIn();
  std::vector<std::string> sent;
  int n = 0;
  // Records the token each request carried and numbers the answers, so a reused chat token would
  // show as "chat-1" after the second click instead of "chat-2".
  fake->vipChatToken = [&](const pb::Token& in) -> util::Result<pb::Token> {
    sent.push_back(in.Token_);
    return pb::Token{.Token_ = "chat-" + std::to_string(++n)};
  };
  showPage("account");
  clickOn(widgets.vipChat);
  EXPECT_EQ(state().currentPage, "vipchat");
  EXPECT_EQ(state().vipChatToken, "chat-1");
  EXPECT_TRUE(showsText("8. Enter User Token: chat-1"));
  // Back through the title bar's button, so the second VIP Chat click starts from the same page as
  // the first.
  clickOn(widgets.vipchatBar.navigation());
  EXPECT_EQ(state().currentPage, "account");
  clickOn(widgets.vipChat);
  EXPECT_EQ(state().vipChatToken, "chat-2");
  EXPECT_EQ(sent, (std::vector<std::string>{"account-token", "account-token"}));
}

TEST_F(AccountPagesTest, FailedChatTokenShowsTheBackendTextOverTheAccount) {
  signedIn();
  fake->vipChatToken = [](const pb::Token&) -> util::Result<pb::Token> {
    return util::fail(util::newError("rpc error: code = Unauthenticated desc = no"));
  };
  showPage("account");
  clickOn(widgets.vipChat);
  // The backend's text is shown unchanged, the page stays on account and no chat token is stored;
  // after dismiss() the account page is drawn again.
  EXPECT_EQ(state().errorText, "rpc error: code = Unauthenticated desc = no");
  EXPECT_EQ(state().currentPage, "account");
  EXPECT_EQ(state().vipChatToken, "");
  dismiss();
  EXPECT_TRUE(showsText("Start"));
}

TEST_F(AccountPagesTest, CopyButtonsWriteTheWholeValuesAtOnce) {
  const std::string longToken(400, 'z');
  reachVipchat(longToken);
  ui::Rect r = widgets.copy1.lastRect();
  // The first copy is pressed without waiting for jobs, as Start is above, to show it starts none;
  // the second goes through clickOn. The clipboard then holds both values in click order, the
  // 400-character token whole.
  headless().queueClick(float(r.x + r.w / 2), float(r.y + r.h / 2));
  headless().settle([](const ui::Context& gtx) { frame(gtx); }, 0);
  draw();
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(jobs.outstanding(), 0);
  clickOn(widgets.copy2);
  EXPECT_EQ(clipboard, (std::vector<std::string>{kChatIdAndKey, longToken}));
  EXPECT_EQ(state().currentPage, "vipchat");
}

TEST_F(AccountPagesTest, LongChatTokenStaysOnOneLineBesideItsCopyButton) {
  reachVipchat("short");
  ui::Rect shortRow = widgets.copy2.lastRect();
  // The second call repeats the job with a 400-character token in place of a 5-character one, so
  // copy2's rectangle is compared between the two lengths.
  reachVipchat(std::string(400, 'w'));
  ui::Rect longRow = widgets.copy2.lastRect();
  // Same place and size: the label did not wrap and the button kept its room.
  EXPECT_EQ(longRow.y, shortRow.y);
  EXPECT_EQ(longRow.w, shortRow.w);
  EXPECT_LE(longRow.x + longRow.w, headless().size.w);
  // Both copy buttons share one x, so the long label did not push the second out of its column.
  EXPECT_EQ(widgets.copy1.lastRect().x, longRow.x);
}

TEST_F(AccountPagesTest, BackOfVipchatGoesToAccountAtOnce) {
  reachVipchat("t");
  clickOn(widgets.vipchatBar.navigation());
  EXPECT_EQ(state().currentPage, "account");
  EXPECT_FALSE(state().busy);
}

// The chat application's button: xdg-open with the address, the browser a recording script.
class ChatButtonTest : public AccountPagesTest {
 protected:
  // The script appends each argument on its own line to the record file and BROWSER names it, so
  // one opened address leaves exactly that address and a newline there; PATH is saved because some
  // tests replace it.
  void SetUp() override {
    AccountPagesTest::SetUp();
    const char* p = getenv("PATH");
    savedPath = p ? p : "";
    record = dir / "opened";
    script = dir / "browser.sh";
    release = dir / "release";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record << "'\n";
    ::chmod(script.c_str(), 0700);
    setenv("BROWSER", script.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath.c_str(), 1);
    unsetenv("BROWSER");
    AccountPagesTest::TearDown();
  }
  // A file that does not exist yet reads as an empty string, which is how the waits below tell
  // that the browser has not run.
  static std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string recorded() { return readAll(record); }
  // The opener runs on its own: waits (bounded) until the browser has recorded an address.
  std::string waitRecorded() {
    // At most 500 polls of 20 ms, about 10 s; on timeout it returns what is there, possibly empty,
    // and the caller's comparison fails.
    for (int i = 0; i < 500 && recorded().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return recorded();
  }
  static std::string waitErrorText() {
    // The opener's failure may reach the state after the job has ended, so the state is polled
    // rather than read once.
    for (int i = 0; i < 500 && state().errorText.empty(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return state().errorText;
  }
  // A browser that makes noise on both outputs, records its address and then keeps running
  // until the test lets it end or its folder goes, 30 s at most (a browser that xdg-open runs in
  // the foreground).
  void stayingBrowser() {
    // The loop runs at most 600 times 0.05 s, 30 s, and stops early once the release file exists
    // or the temporary folder is gone; each test that uses it writes release at its end.
    std::ofstream(script) << "#!/bin/sh\necho browser-noise-out\necho browser-noise-err >&2\n"
                          << "printf '%s\\n' \"$@\" >> '" << record << "'\n"
                          << "i=0; while [ ! -e '" << release << "' ] && [ -d '" << dir.path()
                          << "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";
  }
  testsupport::TempDir dir;
  std::string savedPath, record, script, release;
};

TEST_F(ChatButtonTest, OpensTheChatPageAndStays) {
  reachVipchat("t");
  clickOn(widgets.quelt);
  EXPECT_EQ(state().errorText, "");
  EXPECT_EQ(state().currentPage, "vipchat");
  EXPECT_FALSE(state().busy);
  // Exactly one argument reached the browser: the configured page address.
  EXPECT_EQ(waitRecorded(), app::settings::current().chatPageUrl + "\n");
  EXPECT_NE(app::settings::current().chatPageUrl.find("https://"), std::string::npos);
  // The configured address ends with the 11 characters compared here.
  EXPECT_EQ(app::settings::current().chatPageUrl.substr(app::settings::current().chatPageUrl.size() - 11),
            "/quelt.html");
}

TEST_F(ChatButtonTest, AnOpenerThatFailsShowsItsTextOverVipchat) {
  reachVipchat("t");
  // PATH now holds only the temporary folder, so xdg-open cannot be found; the error names it and
  // the browser never records anything. TearDown puts PATH back.
  setenv("PATH", dir.path().c_str(), 1);  // no xdg-open here
  clickOn(widgets.quelt);
  EXPECT_NE(state().errorText.find("xdg-open"), std::string::npos) << state().errorText;
  EXPECT_EQ(state().currentPage, "vipchat");
  dismiss();
  EXPECT_TRUE(showsText("Quelt"));
  EXPECT_EQ(recorded(), "");
}

TEST_F(ChatButtonTest, ABrowserThatFailsIsReported) {
  reachVipchat("t");
  // Replaces the recording script written in SetUp after reaching the page; it exits with status 3
  // without recording, and the failure is awaited since it comes from the opener.
  std::ofstream(script) << "#!/bin/sh\nexit 3\n";
  clickOn(widgets.quelt);
  EXPECT_NE(waitErrorText(), "");
  EXPECT_EQ(state().currentPage, "vipchat");
}

// xdg-open without a known desktop runs the browser in the foreground until the user closes
// it: the job must not wait for that, nor must the browser's output reach our standard error.
TEST_F(ChatButtonTest, ABrowserThatStaysOpenDoesNotHoldTheJob) {
  reachVipchat("t");
  stayingBrowser();
  // The browser runs up to 30 s, longer than the 20 s that clickOn's waitIdle allows, so a job
  // that waited for it would fail here.
  clickOn(widgets.quelt);  // fails when the job is still running after 20 s
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(state().errorText, "");
  EXPECT_EQ(state().currentPage, "vipchat");
  EXPECT_EQ(waitRecorded(), app::settings::current().chatPageUrl + "\n");
  // Lets the staying browser end now instead of after 30 s.
  std::ofstream(release) << "";
}

TEST_F(ChatButtonTest, TheOpenerReturnsOnceTheHandlerRunsAndKeepsItsOutput) {
  stayingBrowser();
  const std::string errFile = dir / "stderr.txt";
  // Flushes before swapping descriptor 2 so earlier buffered output goes to the real standard
  // error, and again before restoring it so nothing of this test's lands in the real one.
  fflush(stderr);
  int saved = ::dup(2);
  int f = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(f, 2);
  ::close(f);
  auto failures = std::make_shared<std::atomic<int>>(0);  // the reaper may outlive the test
  auto started = std::chrono::steady_clock::now();
  // openURL is called directly: it returns at once with its own status, and later failures of the
  // handler arrive through the callback.
  auto st = openURL("https://example.test/quelt.html", [failures](const util::Error&) { ++*failures; });
  auto took = std::chrono::steady_clock::now() - started;
  std::string got = waitRecorded();
  fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ASSERT_TRUE(st) << st.error().text();
  // The browser is still running at this point, so a return within 1 s shows the opener did not
  // wait for it.
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(got, "https://example.test/quelt.html\n");
  EXPECT_EQ(readAll(errFile).find("browser-noise"), std::string::npos) << readAll(errFile);
  std::ofstream(release) << "";
  EXPECT_EQ(failures->load(), 0);
}

// The handler gets standard input and outputs only: no descriptor of ours, even one opened
// without close-on-exec (as libraries do), reaches it.
TEST_F(ChatButtonTest, TheHandlerInheritsNoDescriptorOfOurs) {
  const std::string secret = dir / "secret";
  std::ofstream(secret) << "token";
  int leaky = ::open(secret.c_str(), O_RDONLY);  // no O_CLOEXEC
  // At least 3, so it is not one of the standard descriptors that the handler is meant to get.
  ASSERT_GE(leaky, 3);
  const std::string fds = dir / "fds";
  // The script lists the targets of its own open descriptors before recording, so fds is complete
  // once the address appears.
  std::ofstream(script) << "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > '" << fds << "'\n"
                        << "printf '%s\\n' \"$@\" >> '" << record << "'\n";
  auto failures = std::make_shared<std::atomic<int>>(0);
  auto st = openURL("https://example.test/quelt.html", [failures](const util::Error&) { ++*failures; });
  std::string got = waitRecorded();
  ::close(leaky);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(got, "https://example.test/quelt.html\n");
  const std::string open = readAll(fds);
  // The handler's standard streams point at /dev/null, and the secret file opened above is not
  // among its descriptors.
  EXPECT_NE(open.find("/dev/null"), std::string::npos) << open;
  EXPECT_EQ(open.find(secret), std::string::npos) << open;
}

}  // namespace
}  // namespace app::testing
