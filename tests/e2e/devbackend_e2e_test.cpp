// The window road with the development backend, as scripts/run runs it: the devbackend program
// and the application built for it (both with the same compiled-in backend settings), a
// sign-in with the code that the backend prints, and after both programs start again the
// account page at once, from the account kept in the backend's database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/e2e/support/application.h"
#include "tests/e2e/support/artifacts.h"
#include "tests/e2e/support/driver.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/signin_steps.h"
#include "tests/e2e/support/user_home.h"
#include "tests/e2e/support/x_server.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEmail = "someone.e2e@example.com";
constexpr const char* kLang = "en_US.UTF-8";

// The devbackend program with the user's data folder, on the endpoint it was built with.
class DevBackend {
 public:
  DevBackend(const UserHome& home, const std::string& logPrefix)
      : process_(Process::Options{.argv = {DEVBACKEND_PROGRAM},
                                  .setEnv = home.setEnv(kLang),
                                  .stdoutCopy = logPrefix + ".stdout",
                                  .stderrCopy = logPrefix + ".stderr"}) {}

  // The "listening on" line: where the application of the same build dials.
  ::testing::AssertionResult waitListening() const {
    const std::string expected = "listening on " DEVBACKEND_ENDPOINT " for " DEVBACKEND_SERVER_NAME;
    if (process_.out().waitFor([&](const std::string& l) { return l == expected; }, 0, 20s))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line \"" << expected << "\":\n"
                                         << process_.out().text() << process_.err().text();
  }
  size_t mark() const { return process_.out().size(); }
  // The code of a line "code for <email>: <code>" at or after from.
  std::optional<std::string> waitCode(const std::string& email, size_t from) const {
    const std::string prefix = "code for " + email + ": ";
    auto at = process_.out().waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, from, 20s);
    if (!at) return std::nullopt;
    return process_.out().at(*at).text.substr(prefix.size());
  }
  int stop() { return process_.stop(); }

 private:
  Process process_;
};

class DevBackendE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x.ok()) << x.failure(); }

  std::unique_ptr<Application> startApp(const std::string& run) {
    auto app = std::make_unique<Application>(x, WENDLECROFT_PROGRAM, home.setEnv(kLang), UserHome::unsetEnv(),
                                             artifacts.path(run));
    EXPECT_TRUE(app->started());
    return app;
  }

  Artifacts artifacts;
  XServer x;
  UserHome home;
};

TEST_F(DevBackendE2E, SignsInWithThePrintedCodeAndTheAccountOutlivesARestartOfBothPrograms) {
  {
    DevBackend backend(home, artifacts.path("devbackend-first"));
    ASSERT_TRUE(backend.waitListening());
    auto app = startApp("first-run");
    Driver d(*app, artifacts);
    ASSERT_TRUE(d.waitPage("signinsendcode"));
    const size_t mailed = backend.mark();
    std::string code;
    ASSERT_TRUE(signInByCode(d, kEmail, [&]() -> std::optional<std::string> {
      auto c = backend.waitCode(kEmail, mailed);
      if (c) code = *c;
      return c;
    }));
    EXPECT_EQ(code.size(), 6u) << code;
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
    ASSERT_TRUE(d.closeWithStatus(0));
    EXPECT_EQ(backend.stop(), 0);
  }

  // The account lives in the user's data folder, for the user only.
  const std::string folder = home.path() + "/share/wendlecroft";
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/devbackend-accounts.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  {
    DevBackend backend(home, artifacts.path("devbackend-second"));
    ASSERT_TRUE(backend.waitListening());
    auto app = startApp("second-run");
    Driver d(*app, artifacts);
    ASSERT_TRUE(d.waitPage("account"));
    Rect start;
    ASSERT_TRUE(d.widget("account", "start", &start));
    Image page;
    ASSERT_TRUE(d.screenshot("account", "account-restored", &page));
    ASSERT_TRUE(d.closeWithStatus(0));
    EXPECT_FALSE(app->probe().waitPage("signinsendcode", 0, 0ms)) << "the sign-in page showed again";
    EXPECT_EQ(backend.stop(), 0);
  }
}

}  // namespace
}  // namespace e2e
