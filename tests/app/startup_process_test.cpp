// Start-up failures of the real program: one standard-logger line on standard error, status
// 0, and no window (they happen before the window is opened, so no display is needed); and a
// damaged cookie file or anything at its path that is not a regular file, which is moved aside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/odd_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

// The program where the user whom unprivileged() runs as can reach it, copied once.
const std::string& reachableProgram() {
  static const testsupport::UnprivilegedProgram program(WENDLECROFT_PROGRAM);
  return program.path();
}

// Runs the program with HOME and extraEnv set, and DISPLAY and the session bus removed;
// standard error into a file. Unprivileged: as a user whom file modes bind (see
// tests/support/unprivileged.h), who must own the home.
Outcome runProgram(const std::string& home, const std::string& errFile, const std::vector<std::string>& extraEnv = {},
                   bool unprivileged = false) {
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
  std::string prog = unprivileged ? reachableProgram() : WENDLECROFT_PROGRAM;
  char* argv[] = {prog.data(), nullptr};
  Outcome out;
  // Made before the fork, by the user running the test, so that it can be read back.
  int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (errFd < 0) return out;
  pid_t pid = ::fork();
  if (pid == 0) {
    int nullFd = ::open("/dev/null", O_WRONLY);
    if (nullFd < 0 || ::dup2(nullFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(127);
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(testsupport::kUnprivilegedId) != 0 ||
         ::setuid(testsupport::kUnprivilegedId) != 0))
      ::_exit(126);
    ::execve(prog.c_str(), argv, e.data());
    ::_exit(127);
  }
  ::close(errFd);
  if (pid < 0) return out;
  // A start that hangs (a FIFO it waits on) is ended after a while, with the status -1.
  int st = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool ended = false;
  while (!(ended = waitpid(pid, &st, WNOHANG) == pid) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
  out.status = !ended ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  out.err = ss.str();
  return out;
}

// "YYYY/MM/DD HH:MM:SS <text>\n" and nothing else.
void expectOneLogLine(const std::string& err, const std::string& textPattern) {
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" + textPattern + "\n"))) << err;
}

TEST(StartupProcess, FailuresPrintOneLineAndEndWithStatusZero) {
  testsupport::TempDir dir;
  struct Case {
    std::string name;
    std::function<std::string()> prepare;  // returns the home to use
    std::string pattern;
  };
  const Case cases[] = {
      {"home that cannot hold the directory", [&] { return std::string("/proc/self/no-such-home"); },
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

// A cookie file that is not one, and whatever stands at its path that is not a regular file,
// is moved aside and the start goes on with an empty jar: the window is the first thing that
// fails without a display, status 1. Each start's moved-aside file takes the next free name;
// what earlier starts moved aside stays as it was.
TEST(StartupProcess, ACookieFileThatIsNotOneIsMovedAsideAndTheStartGoesOn) {
  testsupport::TempDir dir;
  const std::string cookies = dir / ".wendlecrest/cookies";
  std::filesystem::create_directories(dir / ".wendlecrest");
  struct Shape {
    std::string kind;
    std::function<void(const std::string&)> make;
    mode_t type;
  };
  std::vector<Shape> shapes;
  for (const char* damaged : {"garbage", R"({"cookies":[{"name":"a"}]})"})
    shapes.push_back({damaged, [damaged](const std::string& p) { std::ofstream(p) << damaged; }, S_IFREG});
  for (const auto& odd : testsupport::oddFiles()) shapes.push_back({odd.kind, odd.make, odd.type});
  auto asideOf = [&](size_t start) {
    return cookies + ".unreadable" + (start == 0 ? std::string() : "-" + std::to_string(start + 1));
  };
  auto expectAside = [&](size_t start) {
    const Shape& shape = shapes[start];
    const std::string aside = asideOf(start);
    EXPECT_EQ(testsupport::fileTypeAt(aside), shape.type) << aside;
    if (shape.type == S_IFREG && testsupport::fileTypeAt(aside) == S_IFREG) {
      std::ifstream in(aside);
      std::stringstream moved;
      moved << in.rdbuf();
      EXPECT_EQ(moved.str(), shape.kind) << aside;
    }
    if (shape.type != S_IFLNK) {
      EXPECT_EQ(std::filesystem::status(aside).permissions(),
                std::filesystem::perms(shape.type == S_IFDIR ? 0700 : 0600))
          << aside;
    }
  };
  for (size_t start = 0; start < shapes.size(); ++start) {
    SCOPED_TRACE(shapes[start].kind);
    shapes[start].make(cookies);
    if (shapes[start].type != S_IFLNK) ::chmod(cookies.c_str(), shapes[start].type == S_IFDIR ? 0755 : 0644);
    Outcome out = runProgram(dir.path(), dir / "stderr.txt");
    EXPECT_EQ(out.status, 1);
    expectOneLogLine(out.err, "failed to open the window: .*");
    EXPECT_EQ(testsupport::fileTypeAt(cookies), 0u);
    for (size_t earlier = 0; earlier <= start; ++earlier) expectAside(earlier);
  }
}

// What stands at the configuration directory's name and is not a directory is moved aside
// like the files in it, the directory is made (mode 0700) and the start goes on; the moved
// object keeps what it was. A second start leaves the first one's in place.
TEST(StartupProcess, AConfigurationDirectoryThatIsNotOneIsMovedAsideAndTheStartGoesOn) {
  struct Shape {
    const char* kind;
    std::function<void(const std::string&)> make;
    mode_t type;
  };
  const Shape shapes[] = {
      {"regular file", [](const std::string& p) { std::ofstream(p) << "a regular file"; }, S_IFREG},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, S_IFIFO},
      {"link to nothing", [](const std::string& p) { std::filesystem::create_symlink("gone", p); }, S_IFLNK},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.kind);
    testsupport::TempDir dir;
    const std::string config = dir / ".wendlecrest";
    for (const std::string& aside : {config + ".unreadable", config + ".unreadable-2"}) {
      shape.make(config);
      Outcome out = runProgram(dir.path(), dir / "stderr.txt");
      EXPECT_EQ(out.status, 1);
      expectOneLogLine(out.err, "failed to open the window: .*");
      struct stat st {};
      ASSERT_EQ(::lstat(config.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(testsupport::fileTypeAt(aside), shape.type) << aside;
      if (shape.type == S_IFREG && testsupport::fileTypeAt(aside) == S_IFREG) {
        std::ifstream in(aside);
        std::stringstream moved;
        moved << in.rdbuf();
        EXPECT_EQ(moved.str(), "a regular file");
      }
      if (shape.type == S_IFLNK) {
        EXPECT_EQ(std::filesystem::read_symlink(aside), "gone");
      }
      std::filesystem::remove_all(config);
    }
    EXPECT_EQ(testsupport::fileTypeAt(config + ".unreadable"), shape.type) << "the first start's was replaced";
  }
}

// What cannot serve as the cookie file or its lock file is moved aside the same way, and the
// start goes on: a cookie file that cannot be opened (mode 000, for a user who is not root), one
// longer than the jar reads, and whatever stands at the lock file that is not a regular file
// or cannot be opened.
TEST(StartupProcess, AnUnopenableCookieFileOrAnOddLockFileIsMovedAsideAndTheStartGoesOn) {
  testsupport::UnprivilegedTempDir dir;
  const std::string cookies = dir / ".wendlecrest/cookies";
  struct Shape {
    std::string kind;
    std::string at;  // the path that is moved aside
    std::function<void(const std::string&)> make;
    mode_t type;
  };
  auto regular = [](mode_t mode, off_t size) {
    return [mode, size](const std::string& p) {
      std::ofstream(p) << R"({"cookies":[)";
      if (size) std::filesystem::resize_file(p, size);
      ::chmod(p.c_str(), mode);
    };
  };
  std::vector<Shape> shapes = {
      {"cookie file of mode 000", cookies, regular(0, 0), S_IFREG},
      {"cookie file of 64 MiB", cookies, regular(0600, off_t(64) << 20), S_IFREG},
      {"lock file of mode 000", cookies + ".lock", regular(0, 0), S_IFREG},
  };
  for (const auto& odd : testsupport::oddFiles())
    shapes.push_back({"lock file: " + std::string(odd.kind), cookies + ".lock", odd.make, odd.type});
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.kind);
    std::filesystem::remove_all(dir / ".wendlecrest");
    std::filesystem::create_directories(dir / ".wendlecrest");
    shape.make(shape.at);
    testsupport::giveToUnprivileged(dir.path());
    Outcome out = runProgram(dir.path(), dir / "stderr.txt", {}, true);
    EXPECT_EQ(out.status, 1);
    expectOneLogLine(out.err, "failed to open the window: .*");
    EXPECT_EQ(testsupport::fileTypeAt(shape.at), 0u);
    EXPECT_EQ(testsupport::fileTypeAt(shape.at + ".unreadable"), shape.type);
    EXPECT_EQ(testsupport::fileTypeAt(cookies + ".lock"), 0u) << "a lock file was left";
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
