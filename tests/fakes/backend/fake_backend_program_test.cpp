// The fake_backend program: its command line, the "listening on" line, the e-mailed codes in
// the code file, and a clean exit on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "tests/fakes/backend/fake_backend.h"
#include "tests/fakes/backend/generic_backend.h"
#include "tests/support/temp_dir.h"
#include "tolvaneclient/grpc.h"
#include "tolvaneclient/pb/d.pb.h"

// posix_spawn takes this environment, so the child sees the test's own variables.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// pid stays -1 when the pipe or the spawn fails; out is the read end of the pipe that carries the
// child's standard output.
struct Program {
  pid_t pid = -1;
  int out = -1;  // its standard output
};

Program spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = FAKE_BACKEND_PROGRAM;
  argv.push_back(program.data());
  // argv needs mutable char pointers into strings that stay alive until the spawn, so the
  // arguments are copied into a local vector first.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  // The child keeps only the write end, now as descriptor 1, and its standard error goes to
  // /dev/null.
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Program p;
  if (posix_spawn(&p.pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write end so that reads on the pipe see end of file once the child
  // exits; without this, readLine would block forever on a program that died.
  close(fds[1]);
  p.out = fds[0];
  return p;
}

// One line of the program's output (without the newline); "" at its end.
std::string readLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

int waitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A normal exit gives its status, and a death by signal gives 128 plus the signal number, e.g.
  // SIGKILL (9) gives 137. A failed waitpid gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::shared_ptr<grpc::Channel> channelTo(const std::string& endpoint) {
  auto files = [](std::string_view name) -> util::Result<std::string> {
    // Only the base name of each requested path is kept, so the client is served the development
    // PKI files whatever folder it asks for.
    return fakes::readBackendPki(std::string(name.substr(name.rfind('/') + 1)));
  };
  auto c = tolvane::GetGRPCClient(files,
                                  {.endpoints = {endpoint}, .serverName = app::settings::current().backendServerName});
  EXPECT_TRUE(c) << c.error().text();
  return c ? c->channel : nullptr;
}

// The rest of line after prefix when that rest is a non-empty run of digits (of length n
// when n > 0); "" otherwise.
std::string digitsAfter(const std::string& line, const std::string& prefix, size_t n = 0) {
  if (line.rfind(prefix, 0) != 0) return "";
  const std::string rest = line.substr(prefix.size());
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) return "";
  if (n && rest.size() != n) return "";
  return rest;
}

// Waits until the file holds a line, and gives its last line.
std::string lastLineOf(const std::string& path) {
  // Polls up to 100 times at 50 ms, about five seconds, because the file may not exist or may
  // still be empty when first read.
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    if (!last.empty()) return last;
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

TEST(FakeBackendProgram, ServesCodeSignInAndStopsOnSigterm) {
  testsupport::TempDir dir;
  const std::string codes = dir / "codes.txt";
  // Port 0 asks for a free port; the test then checks that the printed port is a real one and not
  // 0.
  Program p = spawn({"--address", "127.0.0.1", "--port", "0", "--pki", FAKE_BACKEND_PKI_DIR, "--codes", codes});
  ASSERT_GT(p.pid, 0);
  const std::string line = readLine(p.out);
  const std::string port = digitsAfter(line, "listening on 127.0.0.1:");
  ASSERT_FALSE(port.empty()) << line;
  EXPECT_NE(port, "0");

  auto ch = channelTo("127.0.0.1:" + port);
  ASSERT_TRUE(ch);
  pb::KespSigninSendCodeI send;
  send.Email = "e2e@example.test";
  send.Device = "darwin";
  // The reply carries only the code token; the code itself reaches the test through the codes
  // file.
  auto r = fakes::callRaw(ch, "/KespA/KespSigninSendCode", *send.Marshal(), 20s);
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  pb::Token codeToken;
  ASSERT_TRUE(codeToken.Unmarshal(r.reply));

  const std::string mailed = lastLineOf(codes);
  // The line must be "code <email> <code>" with a code of exactly six digits.
  const std::string code = digitsAfter(mailed, "code e2e@example.test ", 6);
  ASSERT_FALSE(code.empty()) << mailed;
  pb::KespSigninI in;
  in.CodeToken = codeToken.GetToken();
  in.Email = "e2e@example.test";
  in.Code = code;
  in.OS = "darwin";
  auto signin = fakes::callRaw(ch, "/KespA/KespSignin", *in.Marshal(), 20s);
  ASSERT_TRUE(signin.status.ok()) << signin.status.error_message();
  pb::Token account;
  ASSERT_TRUE(account.Unmarshal(signin.reply));
  EXPECT_FALSE(account.GetToken().empty());

  // On SIGTERM the program must exit with status 0, not with 128 plus the signal's number.
  ASSERT_EQ(kill(p.pid, SIGTERM), 0);
  EXPECT_EQ(waitExit(p.pid), 0);
  close(p.out);
}

TEST(FakeBackendProgram, CodesOnStandardOutputAndIPv6) {
  Program p = spawn({"--address", "::1", "--codes", "-"});
  ASSERT_GT(p.pid, 0);
  const std::string line = readLine(p.out);
  // An empty first line means the program ended without listening, which the test takes as a host
  // with no ::1.
  if (line.empty()) {
    waitExit(p.pid);
    close(p.out);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  const std::string port = digitsAfter(line, "listening on [::1]:");
  ASSERT_FALSE(port.empty()) << line;
  auto ch = channelTo("[::1]:" + port);
  pb::KespSigninSendCodeI send;
  send.Email = "six@example.test";
  auto r = fakes::callRaw(ch, "/KespA/KespSigninSendCode", *send.Marshal(), 20s);
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  // With --codes -, the code line comes on the same standard output, right after the listening
  // line.
  const std::string mailed = readLine(p.out);
  EXPECT_FALSE(digitsAfter(mailed, "code six@example.test ", 6).empty()) << mailed;
  kill(p.pid, SIGTERM);
  EXPECT_EQ(waitExit(p.pid), 0);
  close(p.out);
}

// A port that a backend listens on is refused to a second one instead of shared with it.
TEST(FakeBackendProgram, RefusesAPortThatAnotherBackendListensOn) {
  auto first = fakes::FakeBackend::start();
  ASSERT_TRUE(first) << first.error().text();
  // Asks for exactly the port that the in-process backend already holds.
  Program p = spawn({"--port", std::to_string((*first)->port())});
  ASSERT_GT(p.pid, 0);
  EXPECT_EQ(readLine(p.out), "");  // never says it listens
  EXPECT_EQ(waitExit(p.pid), 2);
  close(p.out);
}

TEST(FakeBackendProgram, RefusesBadArguments) {
  // Every row must fail before listening: an address off loopback, a port that is not numeric or
  // is above 65535, a flag without a value, an unknown flag, and a missing PKI folder.
  const std::vector<std::vector<std::string>> rows = {
      {"--address", "10.0.0.1"},  // loopback only
      {"--address", "0.0.0.0"},  {"--port", "http"},        {"--port", "70000"}, {"--port"},
      {"--colour", "blue"},      {"--pki", "/nonexistent"},
  };
  for (const auto& args : rows) {
    Program p = spawn(args);
    ASSERT_GT(p.pid, 0);
    EXPECT_EQ(readLine(p.out), "") << args[0];  // never says it listens
    EXPECT_EQ(waitExit(p.pid), 2) << args[0];
    close(p.out);
  }
}

}  // namespace
