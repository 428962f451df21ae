// Start-up failures of the real program: one standard-logger line on standard error, status
// 0, and no window (they happen before the window is opened, so no display is needed); and a
// damaged cookie file, which is moved aside instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs the program with HOME and extraEnv set, and DISPLAY and the session bus removed;
// standard error into a file.
Outcome runProgram(const std::string& home, const std::string& errFile,
                   const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string s = *e;
    if (s.rfind("DISPLAY=", 0) != 0 && s.rfind("HOME=", 0) != 0 && s.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
        s.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 && s.rfind("XDG_RUNTIME_DIR=", 0) != 0)
      env.push_back(s);
  }
  env.push_back("HOME=" + home);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> e;
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  std::string prog = WENDLECROFT_PROGRAM;
  char* argv[] = {prog.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Outcome out;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, e.data()) != 0) return out;
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  waitpid(pid, &st, 0);
  out.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  out.err = ss.str();
  return out;
}

// "YYYY/MM/DD HH:MM:SS <text>\n" and nothing else.
void expectOneLogLine(const std::string& err, const std::string& textPattern) {
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" + textPattern + "\n")))
      << err;
}

TEST(StartupProcess, FailuresPrintOneLineAndEndWithStatusZero) {
  testsupport::TempDir dir;
  struct Case {
    std::string name;
    std::function<std::string()> prepare;  // returns the home to use
    std::string pattern;
  };
  const Case cases[] = {
      {"cookie file that cannot be read",
       [&] {
         std::filesystem::create_directories(dir / "unreadable/.wendlecrest/cookies");
         return dir / "unreadable";
       },
       "cannot load cookies: cannot read .*"},
      {"plain file named .wendlecrest",
       [&] {
         std::filesystem::create_directories(dir / "plain");
         std::ofstream(dir / "plain/.wendlecrest") << "";
         return dir / "plain";
       },
       ".*cookies\\.lock.*Not a directory"},
      {"home that cannot hold the directory",
       [&] { return std::string("/proc/self/no-such-home"); },
       "failed to create config directory: mkdir /proc/self/no-such-home: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string home = c.prepare();
    Outcome out = runProgram(home, dir / "stderr.txt");
    EXPECT_EQ(out.status, 0);
    expectOneLogLine(out.err, c.pattern);
  }
}

// A cookie file that is not one is moved aside (replacing an older one) and the start goes on
// with an empty jar: the window is the first thing that fails without a display, status 1.
TEST(StartupProcess, ADamagedCookieFileIsMovedAsideAndTheStartGoesOn) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / ".wendlecrest");
  std::ofstream(dir / ".wendlecrest/cookies.unreadable") << "older";
  for (const char* damaged : {"garbage", R"({"cookies":[{"name":"a"}]})"}) {
    SCOPED_TRACE(damaged);
    std::ofstream(dir / ".wendlecrest/cookies") << damaged;
    std::filesystem::permissions(dir / ".wendlecrest/cookies", std::filesystem::perms(0644));
    Outcome out = runProgram(dir.path(), dir / "stderr.txt");
    EXPECT_EQ(out.status, 1);
    expectOneLogLine(out.err, "failed to open the window: .*");
    EXPECT_FALSE(std::filesystem::exists(dir / ".wendlecrest/cookies"));
    std::ifstream in(dir / ".wendlecrest/cookies.unreadable");
    std::stringstream moved;
    moved << in.rdbuf();
    EXPECT_EQ(moved.str(), damaged);
    EXPECT_EQ(std::filesystem::status(dir / ".wendlecrest/cookies.unreadable").permissions(),
              std::filesystem::perms(0600));
  }
}

// The network and keyring libraries are loaded when first used: a start that gets as far as
// the window (which fails without a display) has loaded neither. The dynamic loader's own list
// of the files it loaded is the witness.
TEST(StartupProcess, TheStartLoadsNeitherTheHttpNorTheKeyringLibrary) {
  testsupport::TempDir dir;
  Outcome out = runProgram(dir.path(), dir / "stderr.txt", {"LD_DEBUG=files"});
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.err.find("failed to open the window: "), std::string::npos) << out.err;
  ASSERT_NE(out.err.find("file=libc.so.6"), std::string::npos) << "the loader listed no files:\n" << out.err;
  for (const char* lib : {"libcurl", "libsecret", "libglib", "libgio"})
    EXPECT_EQ(out.err.find(std::string("file=") + lib), std::string::npos) << lib << " was loaded:\n" << out.err;
}

}  // namespace
