// The router, the busy and message pages, the job mechanism and the start-up job, driven
// through the real router and the real job worker without a display.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>

#include "app/settings.h"
#include "app/token_file.h"
#include "tests/app/page_fixture.h"
#include "tests/app/unreachable_backend.h"
#include "tests/fakes/backend/fake_backend.h"
#include "tests/support/file_modes.h"
#include "tests/support/machine_os.h"
#include "tests/support/odd_files.h"
#include "token/token.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

class RouterTest : public PageTest {};

TEST_F(RouterTest, MessageOverBusyOverPageAndUnknownPagesDrawNothing) {
  struct Case {
    std::string page;
    bool busy;
    std::string error;
    std::string expectText;  // a text that must show; empty: nothing at all is drawn
  };
  const Case cases[] = {
      {"signinsendcode", true, "boom", "boom"},
      {"signinsendcode", true, "", "Requesting..."},
      {"signinsendcode", false, "", "Velmora Signin"},
      {"", true, "", "Requesting..."},
      {"", false, "oops", "oops"},
      {"", false, "", ""},
      {"nosuchpage", false, "", ""},
      {"account ", false, "", ""},
  };
  for (const auto& c : cases) {
    withState([&](PageState& s) {
      s.currentPage = c.page;
      s.busy = c.busy;
      s.errorText = c.error;
    });
    draw();
    if (c.expectText.empty()) {
      EXPECT_EQ(vertices(), 0) << "page '" << c.page << "'";
      EXPECT_TRUE(shown().empty());
    } else {
      EXPECT_GT(vertices(), 0);
      EXPECT_TRUE(showsText(c.expectText)) << c.expectText;
    }
  }
}

TEST_F(RouterTest, BusyAndMessagePagesInBothLanguages) {
  withState([](PageState& s) { s.busy = true; });
  for (bool zh : {false, true}) {
    isChinese = zh;
    draw();
    EXPECT_EQ(shown(), std::vector<std::string>{zh ? "请求中..." : "Requesting..."});
  }
  withState([](PageState& s) { s.errorText = "line one\nline two"; });
  for (bool zh : {false, true}) {
    isChinese = zh;
    draw();
    EXPECT_EQ(shown(), (std::vector<std::string>{"line one\nline two", "Got"}));
  }
}

TEST_F(RouterTest, GotEmptiesTheMessageAndShowsWhatIsUnder) {
  withState([](PageState& s) {
    s.currentPage = "signinsendcode";
    s.errorText = "first";
  });
  draw();
  clickOn(widgets.got);
  EXPECT_EQ(state().errorText, "");
  EXPECT_TRUE(showsText("Velmora Signin"));

  // With a job still running, the busy page comes back.
  withState([](PageState& s) {
    s.busy = true;
    s.errorText = "second";
  });
  draw();
  clickOn(widgets.got);
  EXPECT_TRUE(showsText("Requesting..."));
}

TEST_F(RouterTest, TwoClicksInOneFrameRunTwoJobsInOrder) {
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> n{0};
  // The first job holds the worker until the test has seen the busy page: however long a frame
  // takes, the jobs cannot be over before that, and the second one still waits behind the first.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fake->sendCode = [&](const pb::KespSigninSendCodeI&) -> util::Result<pb::Token> {
    int i = ++n;
    if (i == 1) released.wait();
    std::lock_guard lock(mu);
    order.push_back(i);
    return pb::Token{.Token_ = "t" + std::to_string(i)};
  };
  widgets.signinEmail.setText("a@b.c");
  showPage("signinsendcode");
  // Two clicks that the toolkit reports in one frame.
  widgets.getCode.click();
  widgets.getCode.click();
  draw();
  EXPECT_TRUE(state().busy);
  release.set_value();
  waitIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(state().codeToken, "t2");  // the second one's results replace the first one's
  EXPECT_EQ(fake->calls().size(), 2u);
}

TEST_F(RouterTest, ManyQueuedTicketsReachTheWorkerInTicketOrder) {
  // Hand-off threads started in reverse order still deliver in the order of their tickets.
  std::mutex mu;
  std::vector<int> order;
  std::vector<uint64_t> tickets;
  for (int i = 0; i < 8; i++) tickets.push_back(jobs.ticket());
  std::vector<std::thread> senders;
  for (int i = 7; i >= 0; i--)
    senders.emplace_back([&, i] {
      jobs.send(tickets[i], [&, i] {
        std::lock_guard lock(mu);
        order.push_back(i);
      });
    });
  for (auto& t : senders) t.join();
  waitIdle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(RouterTest, StartupShowsTheBusyPageForAtLeastOneSecond) {
  draw();  // fonts are loaded before the clock starts
  auto begin = std::chrono::steady_clock::now();
  beginRun(1000ms);
  draw();
  EXPECT_TRUE(showsText("Requesting..."));
  for (int i = 0; i < 2000 && (state().busy || jobs.outstanding() > 0); i++) std::this_thread::sleep_for(5ms);
  auto took = std::chrono::steady_clock::now() - begin;
  waitIdle();
  EXPECT_GE(took, 1000ms);
  draw();
  EXPECT_EQ(state().currentPage, "signinsendcode");
  EXPECT_TRUE(showsText("Velmora Signin"));
}

// ---- the account restore ----

class RestoreTest : public PageTest {
 protected:
  void runStartup() {
    withState([](PageState& s) { s.busy = true; });
    jobs.send([] { startupJob(); });
    waitIdle();
    draw();
  }
  void writeToken(const std::string& accountToken) {
    auto id = readMachineId(*util::NewOperatingSystem());
    ASSERT_TRUE(id) << id.error().text();
    auto sealed = token::Encrypt(*id, app::settings::current().tokenLabel, accountToken);
    ASSERT_TRUE(sealed);
    std::ofstream(tokenFile()) << *sealed;
  }
  bool tokenFileExists() const {
    struct stat st;
    return ::stat(tokenFile().c_str(), &st) == 0;
  }
};

TEST_F(RestoreTest, NoTokenFileMakesNoBackendCall) {
  runStartup();
  EXPECT_TRUE(fake->calls().empty());
  EXPECT_EQ(factoryCalls, 1);  // the channel is made, but nothing connects
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(state().errorText, "");
  EXPECT_EQ(state().currentPage, "signinsendcode");
}

TEST_F(RestoreTest, KnownAccountOpensTheAccountPage) {
  writeToken("acct-1");
  fake->getAuth = [](const pb::Token& t) -> util::Result<pb::KespUser> {
    return pb::KespUser{.ID = 7, .Email = "me@x.org"};
  };
  runStartup();
  ASSERT_EQ(fake->getAuthRequests.size(), 1u);
  EXPECT_EQ(fake->getAuthRequests[0].Token_, "acct-1");
  EXPECT_EQ(state().currentPage, "account");
  EXPECT_EQ(state().currentUser.ID, 7);
  EXPECT_EQ(state().currentUser.Email, "me@x.org");
  EXPECT_EQ(state().accountToken, "acct-1");
  EXPECT_TRUE(tokenFileExists());
}

TEST_F(RestoreTest, UserWithIdentifierZeroIsSignedOut) {
  writeToken("acct-0");
  fake->getAuth = [](const pb::Token&) -> util::Result<pb::KespUser> { return pb::KespUser{}; };
  runStartup();
  EXPECT_EQ(state().currentPage, "signinsendcode");
}

TEST_F(RestoreTest, UnauthorizedRemovesTheTokenFileWithoutAMessage) {
  writeToken("stale");
  fake->getAuth = [](const pb::Token&) -> util::Result<pb::KespUser> {
    return util::fail(util::newError("rpc error: code = Unauthenticated desc = Unauthorized token"));
  };
  runStartup();
  EXPECT_FALSE(tokenFileExists());
  EXPECT_EQ(state().errorText, "");
  EXPECT_EQ(state().currentPage, "signinsendcode");
  EXPECT_EQ(state().currentUser.ID, 0);
}

TEST_F(RestoreTest, OtherFailuresAskForARestartAndLeaveNoPage) {
  writeToken("acct");
  fake->getAuth = [](const pb::Token&) -> util::Result<pb::KespUser> {
    // "unauthorized" in lower case is not the backend's rejection.
    return util::fail(util::newError("rpc error: code = Internal desc = unauthorized?"));
  };
  for (bool zh : {false, true}) {
    isChinese = zh;
    runStartup();
    EXPECT_EQ(state().errorText, std::string("rpc error: code = Internal desc = unauthorized?\n") +
                                     (zh ? "请重启 App。" : "Please restart the app."));
    EXPECT_EQ(state().currentPage, "");
    EXPECT_TRUE(tokenFileExists());
    // After "Got" the window is empty.
    clickOn(widgets.got);
    EXPECT_EQ(vertices(), 0);
  }
}

// A token file that no start could open (damaged, or sealed under another machine
// identifier) is moved aside, like a token the backend refused, and the user signs in again.
TEST_F(RestoreTest, TokenFileThatDoesNotOpenIsMovedAsideAndSignInFollows) {
  auto foreign = token::Encrypt("another-machine-identifier", app::settings::current().tokenLabel, "acct");
  ASSERT_TRUE(foreign);
  const std::string aside = tokenFile() + ".unreadable";
  const std::string cases[] = {
      "abcd",                // too short
      std::string(70, 'z'),  // not hexadecimal
      std::string(64, 'a'),  // does not authenticate
      *foreign,              // sealed on another machine
      *foreign + "\n",       // a line break is not a hexadecimal digit
  };
  // What an earlier start moved aside stays; each start's file takes the next free name.
  { std::ofstream(aside) << "older"; }
  std::vector<std::string> kept = {"older"};
  auto contentOf = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (const auto& content : cases) {
    SCOPED_TRACE(content);
    { std::ofstream(tokenFile()) << content; }
    ::chmod(tokenFile().c_str(), 0644);
    runStartup();
    EXPECT_EQ(state().errorText, "");
    EXPECT_EQ(state().currentPage, "signinsendcode");
    EXPECT_TRUE(fake->calls().empty());
    EXPECT_FALSE(tokenFileExists());
    kept.push_back(content);
    const std::string to = aside + "-" + std::to_string(kept.size());
    for (size_t i = 0; i < kept.size(); i++)
      EXPECT_EQ(contentOf(i == 0 ? aside : aside + "-" + std::to_string(i + 1)), kept[i]) << "start " << i;
    struct stat st {};
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    withState([](PageState& s) { s.currentPage.clear(); });
  }
}

// What stands at the token file's path and is not a regular file is not read (a FIFO without
// a writer would hold the start for ever): it is moved aside and the user signs in.
TEST_F(RestoreTest, TokenPathThatIsNotARegularFileIsMovedAsideAndSignInFollows) {
  const std::string aside = tokenFile() + ".unreadable";
  for (const auto& odd : testsupport::oddFiles()) {
    SCOPED_TRACE(odd.kind);
    std::filesystem::remove_all(aside);
    odd.make(tokenFile());
    withState([](PageState& s) { s.busy = true; });
    jobs.send([] { startupJob(); });
    EXPECT_TRUE(testsupport::finishesWithin(5s, tokenFile(), [] {
      while (jobs.outstanding() > 0) std::this_thread::sleep_for(2ms);
    })) << "the start blocked";
    draw();
    EXPECT_EQ(state().errorText, "");
    EXPECT_EQ(state().currentPage, "signinsendcode");
    EXPECT_TRUE(fake->calls().empty());
    EXPECT_EQ(testsupport::fileTypeAt(tokenFile()), 0u);
    EXPECT_EQ(testsupport::fileTypeAt(aside), odd.type);
    std::filesystem::remove_all(tokenFile());
    withState([](PageState& s) {
      s.currentPage.clear();
      s.errorText.clear();
    });
  }
}

// A token file that cannot be read is moved aside as what is not a file is, and the start goes
// on to the sign-in page with no message: one past its limit (a sparse 30 GB file, which costs
// no disk; read whole it would end the start with std::bad_alloc), and one this user may not
// open (mode 000, which stops root too while the job runs without the capabilities that
// override modes).
// Another user's file (root can make one) keeps its mode, which only its owner may change.
TEST_F(RestoreTest, TokenFileThatCannotBeReadIsMovedAsideAndSignInFollows) {
  const std::string aside = tokenFile() + ".unreadable";
  struct Case {
    const char* what;
    off_t size;
    mode_t mode;
    bool anotherOwner = false;
  };
  const Case cases[] = {
      {"a sparse file of 30 GB", off_t(30) << 30, 0600},
      {"one byte past the limit", off_t(kMaxTokenFileBytes) + 1, 0600},
      {"mode 000", 64, 0},
      {"another user's, mode 0440", 64, 0440, true},
  };
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.anotherOwner && ::geteuid() != 0) continue;  // only root makes another user's file
    std::filesystem::remove_all(aside);
    { std::ofstream(tokenFile()) << ""; }
    ASSERT_EQ(::truncate(tokenFile().c_str(), c.size), 0);
    ASSERT_EQ(::chmod(tokenFile().c_str(), c.mode), 0);
    if (c.anotherOwner) {
      ASSERT_EQ(::chown(tokenFile().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    withState([](PageState& s) { s.busy = true; });
    int openErrno = 0;
    jobs.send([&] {
      testsupport::withFileModesEnforced([&] {
        int fd = ::open(tokenFile().c_str(), O_RDONLY | O_CLOEXEC);
        openErrno = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        startupJob();
      });
    });
    waitIdle();
    draw();
    EXPECT_EQ(openErrno, c.mode == 0 || c.anotherOwner ? EACCES : 0);
    EXPECT_EQ(state().errorText, "");
    EXPECT_EQ(state().currentPage, "signinsendcode");
    EXPECT_TRUE(fake->calls().empty());
    EXPECT_FALSE(tokenFileExists());
    struct stat st {};
    ASSERT_EQ(::stat(aside.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, c.size);
    EXPECT_EQ(st.st_mode & 07777, c.anotherOwner ? c.mode : 0600u);
    withState([](PageState& s) { s.currentPage.clear(); });
  }
}

// While a lookup ends because no answer came within its deadline, the busy page stays and the
// lookup is tried again after a short pause; what follows is what the first answer says. An
// answer that is an error, even one the channel retried (Unavailable), is shown.
TEST_F(RestoreTest, LookupsThatGetNoAnswerAreTriedAgainUntilAnAnswerComes) {
  using Answer = util::Result<pb::KespUser>;
  const Answer noAnswer = util::fail(util::newError(kDeadlineText));
  const Answer user = pb::KespUser{.ID = 7, .Email = "me@x.org"};
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // in order; the last one ends the restore
    std::string page, error;      // what shows afterwards
    bool tokenStays;
  };
  const Case cases[] = {
      {"no answer twice, then the account", {noAnswer, noAnswer, user}, "account", "", true},
      {"no answer, then the token is refused",
       {noAnswer, util::fail(util::newError("rpc error: code = Unauthenticated desc = Unauthorized token"))},
       "signinsendcode",
       "",
       false},
      {"no answer, then unavailable after the channel's retries",
       {noAnswer, util::fail(util::newError("rpc error: code = Unavailable desc = try later"))},
       "",
       "rpc error: code = Unavailable desc = try later\nPlease restart the app.",
       true},
      {"a deadline that the server reports in words of its own",
       {util::fail(util::newError("rpc error: code = DeadlineExceeded desc = upstream timed out"))},
       "",
       "rpc error: code = DeadlineExceeded desc = upstream timed out\nPlease restart the app.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeToken("acct");
    std::mutex mu;
    size_t made = 0;
    std::atomic<bool> busyWhileWaiting{true};
    fake = std::make_shared<FakeKesp>();
    kespClient.reset();
    fake->getAuth = [&](const pb::Token&) -> Answer {
      std::lock_guard lock(mu);
      if (made > 0 && !(state().busy && state().errorText.empty())) busyWhileWaiting = false;
      ++made;
      return c.answers[std::min(made, c.answers.size()) - 1];
    };
    runStartup();
    EXPECT_EQ(made, c.answers.size());
    EXPECT_TRUE(busyWhileWaiting) << "the busy page did not stay between the lookups";
    for (const auto& r : fake->getAuthRequests) EXPECT_EQ(r.Token_, "acct");
    EXPECT_FALSE(state().busy);
    EXPECT_EQ(state().currentPage, c.page);
    EXPECT_EQ(state().errorText, c.error);
    EXPECT_EQ(tokenFileExists(), c.tokenStays);
    withState([](PageState& s) { s = PageState{}; });
  }
}

// The real client over the real channel, with each lookup that ended with no answer noted as
// it ends, and whether the busy page showed then.
class NotedLookups : public pb::KespAClient {
 public:
  // The real client: made by the factory, on the worker, before the first call.
  std::shared_ptr<pb::KespAClient> real;

  util::Result<pb::KespUser> KespGetAuth(grpc::ClientContext* ctx, const pb::Token& in,
                                         const grpc::StubOptions& options) const override {
    auto answer = real->KespGetAuth(ctx, in, options);
    if (!answer && answer.error().text() == kDeadlineText) {
      const PageState shown = snapshotState();
      std::lock_guard lock(mu_);
      ++unanswered_;
      if (!(shown.busy && shown.errorText.empty())) busyThroughout_ = false;
      cv_.notify_all();
    }
    return answer;
  }
  util::Result<pb::Token> KespSigninSendCode(grpc::ClientContext* ctx, const pb::KespSigninSendCodeI& in,
                                             const grpc::StubOptions& options) const override {
    return real->KespSigninSendCode(ctx, in, options);
  }
  util::Result<pb::Token> KespSignin(grpc::ClientContext* ctx, const pb::KespSigninI& in,
                                     const grpc::StubOptions& options) const override {
    return real->KespSignin(ctx, in, options);
  }
  util::Result<pb::Token> KespDeleteSendCode(grpc::ClientContext* ctx, const pb::KespDeleteSendCodeI& in,
                                             const grpc::StubOptions& options) const override {
    return real->KespDeleteSendCode(ctx, in, options);
  }
  util::Result<pb::Empty> KespDeleteAccount(grpc::ClientContext* ctx, const pb::KespDeleteAccountI& in,
                                            const grpc::StubOptions& options) const override {
    return real->KespDeleteAccount(ctx, in, options);
  }
  util::Result<pb::Token> KespGetVIPChatToken(grpc::ClientContext* ctx, const pb::Token& in,
                                              const grpc::StubOptions& options) const override {
    return real->KespGetVIPChatToken(ctx, in, options);
  }

  // Waits until n lookups have ended with no answer; the bound only ends a restore that hangs.
  bool waitUnanswered(int n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 120s, [&] { return unanswered_ >= n; });
  }
  bool busyThroughout() const {
    std::lock_guard lock(mu_);
    return busyThroughout_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int unanswered_ = 0;
  mutable bool busyThroughout_ = true;
};

// The real channel to a port where nothing listens yet: lookups end at the start-up deadline
// (2 s here) while the busy page stays; once the backend listens there, a later lookup gets
// the account. (How many lookups that takes is the machine's business: one that reaches the
// backend as its deadline passes is followed by the next.)
TEST_F(RestoreTest, AnUnreachableBackendIsWaitedForOnTheBusyPage) {
  writeToken("acct");
  const int port = testsupport::closedLoopbackPort();
  auto noted = std::make_shared<NotedLookups>();
  kespFactory() = [noted, make = backendAt(port, 1s)]() -> util::Result<std::shared_ptr<pb::KespAClient>> {
    auto real = make();
    if (!real) return util::fail(real.error());
    noted->real = std::move(*real);
    return std::shared_ptr<pb::KespAClient>(noted);
  };
  withState([](PageState& s) { s.busy = true; });
  jobs.send([] { startupJob(2s); });
  ASSERT_TRUE(noted->waitUnanswered(2)) << "the restore did not wait through two lookups";
  draw();
  EXPECT_TRUE(state().busy);
  EXPECT_EQ(state().errorText, "");
  EXPECT_EQ(shown(), std::vector<std::string>{"Requesting..."});
  EXPECT_EQ(jobs.outstanding(), 1) << "the restore did not wait";

  std::atomic<bool> busyWhenAnswered{true};
  auto backend =
      fakes::GenericBackend::start(testsupport::machineOS(), {.address = "127.0.0.1:" + std::to_string(port)},
                                   [&](const fakes::BackendCall& call, std::string* reply) {
                                     if (call.method != "/KespA/KespGetAuth")
                                       return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, call.method);
                                     const PageState shown = snapshotState();
                                     if (!(shown.busy && shown.errorText.empty())) busyWhenAnswered = false;
                                     *reply = pb::KespUser{.ID = 9, .Email = "back@x.org"}.Marshal().value();
                                     return grpc::Status::OK;
                                   });
  ASSERT_TRUE(backend) << backend.error().text();
  waitIdle();
  draw();
  EXPECT_TRUE(noted->busyThroughout()) << "the busy page did not stay while no answer came";
  EXPECT_TRUE(busyWhenAnswered) << "the busy page did not stay until the backend answered";
  EXPECT_EQ(state().errorText, "");
  EXPECT_EQ(state().currentPage, "account");
  EXPECT_EQ(state().currentUser.ID, 9);
  EXPECT_TRUE(tokenFileExists());
}

// A backend that answers the lookup later than a call's deadline (1 s here; 30 s in the
// application) but within the start-up deadline (10 s here; minutes in the application) is
// heard: its answer opens the account page. (A lookup cut at the call's deadline would never
// get one, and the restore would not end.)
TEST_F(RestoreTest, ASlowBackendIsHeardWithinTheStartupDeadline) {
  auto backend = fakes::FakeBackend::start();
  ASSERT_TRUE(backend) << backend.error().text();
  writeToken((*backend)->signInDirectly("slow@x.org"));
  (*backend)->delay("/KespA/KespGetAuth", 2s);
  kespFactory() = backendAt((*backend)->port(), 1s);
  withState([](PageState& s) { s.busy = true; });
  jobs.send([] { startupJob(10s); });
  waitIdle();
  draw();
  EXPECT_EQ(state().errorText, "");
  EXPECT_EQ(state().currentPage, "account");
  EXPECT_EQ(state().currentUser.Email, "slow@x.org");
  EXPECT_TRUE(tokenFileExists());
}

TEST_F(RestoreTest, ChannelFailureIsAStartupFailure) {
  kespFactory() = []() -> util::Result<std::shared_ptr<pb::KespAClient>> {
    return util::fail(util::newError("failed to parse root certificate"));
  };
  runStartup();
  EXPECT_EQ(state().errorText, "failed to parse root certificate\nPlease restart the app.");
}

}  // namespace
}  // namespace app::testing
