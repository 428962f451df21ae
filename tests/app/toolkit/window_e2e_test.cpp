// The toolkit demo program in a real X server: its window shows, draws the page
// background and the black title bar, and ends with status 0 when asked to close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Standard output goes to /dev/null (the tools print window ids and the like).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string s = *e;
    if (s.rfind("DISPLAY=", 0) != 0) env.push_back(s);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits up to timeout; the exit status, or -1 when it is still running.
int waitFor(pid_t pid, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(20ms);
  }
}

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  pid_t pid = spawn(argv, env);
  return pid < 0 ? -1 : waitFor(pid, 30s);
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Reads a binary PPM (P6, maxval 255) as ImageMagick writes it.
bool readPpm(const std::string& path, int* w, int* h, std::vector<unsigned char>* px) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval;
  in >> magic >> *w >> *h >> maxval;
  if (magic != "P6" || maxval != 255) return false;
  in.get();
  px->resize(size_t(*w) * *h * 3);
  in.read(reinterpret_cast<char*>(px->data()), std::streamsize(px->size()));
  return bool(in);
}

class XServer {
 public:
  XServer() {
    for (int n = 90 + getpid() % 50; n < 400; n++) {
      if (exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      display_ = ":" + std::to_string(n);
      pid_ = spawn({"Xvfb", display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {});
      for (int i = 0; i < 100 && pid_ > 0; i++) {
        if (exists("/tmp/.X11-unix/X" + std::to_string(n))) return;
        if (waitFor(pid_, 50ms) >= 0) break;  // lost the race for this number
      }
      pid_ = -1;
    }
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (waitFor(pid_, 5s) < 0) {
        kill(pid_, SIGKILL);
        waitFor(pid_, 5s);
      }
    }
  }
  bool ok() const { return pid_ > 0; }
  std::string env() const { return "DISPLAY=" + display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(WindowE2E, ShowsBackgroundAndTitleBarAndClosesWithStatusZero) {
  XServer x;
  ASSERT_TRUE(x.ok()) << "cannot start Xvfb";
  char home[] = "/tmp/wendlecroft-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  std::string shot = std::string(home) + "/shot.ppm";

  pid_t app = spawn({WENDLECROFT_PROGRAM}, {x.env(), std::string("HOME=") + home});
  ASSERT_GT(app, 0);
  bool shown = false;
  for (int i = 0; i < 200 && !shown; i++) {
    shown = run({"xdotool", "search", "--name", "Wendlecroft"}, {x.env()}) == 0;
    if (!shown) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(shown) << "no window named Wendlecroft";
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  auto at = [&](int x, int y) {
    const unsigned char* p = &px[(size_t(y) * w + x) * 3];
    return Rgb{p[0], p[1], p[2]};
  };
  const Rgb background{240, 242, 245}, black{0, 0, 0};
  // Screenshots until the first frames have been drawn.
  bool drawn = false;
  for (int i = 0; i < 50 && !drawn; i++) {
    ASSERT_EQ(run({"import", "-window", "root", "-depth", "8", "ppm:" + shot}, {x.env()}), 0);
    ASSERT_TRUE(readPpm(shot, &w, &h, &px));
    ASSERT_GE(w, 800);
    ASSERT_GE(h, 600);
    drawn = at(700, 500) == background;
    if (!drawn) std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(drawn) << "the page background never showed";
  // The window sits at the top left of a screen without a window manager: a 56 px black
  // title bar across its width over the page background.
  for (int x : {100, 400, 790}) {
    EXPECT_EQ(at(x, 20), black) << x;
    EXPECT_EQ(at(x, 55), black) << x;
  }
  EXPECT_EQ(at(400, 57), background);
  EXPECT_EQ(at(700, 70), background);
  EXPECT_EQ(at(28, 28), (Rgb{255, 255, 255}));  // the back arrow's shaft, white

  ASSERT_EQ(run({X11_CLOSE, "Wendlecroft"}, {x.env()}), 0);
  int status = waitFor(app, 10s);
  if (status < 0) {
    kill(app, SIGKILL);
    waitFor(app, 5s);
  }
  EXPECT_EQ(status, 0);
  std::remove(shot.c_str());
  rmdir(home);
}

}  // namespace
