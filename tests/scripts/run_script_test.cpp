// scripts/run in a folder of its own, with dpkg-query and CMake stood in for by small scripts
// that "build" a development backend (a small program that listens on the port it was
// configured for) and an application (a small program that prints a line): what a user sees on
// the terminal, stage by stage, and what a run does with the processes and the build of another
// one and with signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/support/process.h"
#include "tests/support/command.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::quote;

void writeScript(const std::string& path, const std::string& text) {
  testsupport::writeFile(path, "#!/bin/sh\n" + text);
  ::chmod(path.c_str(), 0755);
}

// What /proc/<pid>/stat says: the state letter and the start time, or nothing when the
// process is gone.
struct ProcStat {
  char state = 0;
  std::string start;
};
std::optional<ProcStat> procStat(pid_t pid) {
  std::string stat;
  try {
    stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 20) return std::nullopt;
  return ProcStat{fields[0][0], fields[19]};
}

// Gone: no such process, or a zombie that its parent has not reaped yet.
bool gone(pid_t pid) {
  auto st = procStat(pid);
  return !st || st->state == 'Z';
}

bool goneWithin(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class RunScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"scripts", "bin"}) std::filesystem::create_directory(root / d);
    const std::filesystem::path scripts = SCRIPTS_DIR;
    for (const char* s : {"run", "setup"})
      std::filesystem::copy_file(scripts / s, std::filesystem::path(root.path()) / "scripts" / s);
    // dpkg-query over a database in which every package that it is asked about is installed.
    writeScript(root / "bin/dpkg-query",
                "db=$(mktemp -d) || exit 2\n"
                "for a; do case \"$a\" in -*) ;; *) printf 'Package: %s\\nStatus: install ok installed\\n"
                "Architecture: amd64\\nVersion: 1\\nMaintainer: m\\nDescription: d\\n\\n' \"${a%%:*}\";; esac; done "
                ">\"$db/status\"\n"
                "s=0; /usr/bin/dpkg-query --admindir=\"$db\" \"$@\" 2>/dev/null || s=$?\n"
                "rm -rf \"$db\"; exit $s\n");
    // mv, except that with FAKE_KILL_BEFORE_RECORDING=<kind> it kills the run that is about to
    // put in place a build-run/scripts-run.pid that names a <kind> (backend or app): the last
    // moment before the record names that program.
    writeScript(root / "bin/mv",
                "if [ -n \"$FAKE_KILL_BEFORE_RECORDING\" ] && [ \"$3\" = build-run/scripts-run.pid ] &&\n"
                "   grep -q \"^$FAKE_KILL_BEFORE_RECORDING \" \"$2\"; then\n"
                "  kill -KILL \"$PPID\"; exit 1\n"
                "fi\n"
                "exec /bin/mv \"$@\"\n");
    // CMake: configuring talks a lot, writes down that it ran in configures.log, keeps the
    // backend's port and writes a cache (the arguments) and a build.ninja; building prints the
    // build tool's progress and makes the two programs (each in place of the old one, as a
    // linker does, so that a running one keeps its file). Each build writes its start and its
    // end into builds.log; with FAKE_BUILD_HOLD it writes build-started and waits while that
    // file exists.
    writeScript(
        root / "bin/cmake",
        "if [ \"$1\" != --build ]; then\n"
        "  echo configure >>configures.log\n"
        "  echo '-- The CXX compiler identification is GNU 12.2.0'\n"
        "  for a; do case \"$a\" in -DWENDLECROFT_BACKEND_ENDPOINTS=*) echo \"-- endpoints ${a#*=}\"\n"
        "    e=${a#*=}; e=${e%%;*}; mkdir -p build-run/devbackend; echo \"${e##*:}\" >build-run/devbackend/port;;\n"
        "  esac; done\n"
        "  printf '%s\\n' \"$@\" >build-run/CMakeCache.txt\n"
        "  [ -z \"$FAIL_CONFIGURE\" ] || { echo 'CMake Error: no compiler'; exit 1; }\n"
        "  : >build-run/build.ninja; echo '-- Configuring done'; exit 0\n"
        "fi\n"
        "echo start >>builds.log\n"
        "if [ -n \"$FAKE_BUILD_HOLD\" ]; then\n"
        "  : >build-started; i=0\n"
        "  while [ -e \"$FAKE_BUILD_HOLD\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n"
        "fi\n"
        "mkdir -p build-run/app build-run/devbackend\n"
        "cp " +
            quote(FAKE_APP) +
            " build-run/app/new && mv -f build-run/app/new build-run/app/wendlecroft\n"
            "cp " +
            quote(FAKE_DEVBACKEND) +
            " build-run/devbackend/new && mv -f build-run/devbackend/new build-run/devbackend/devbackend\n"
            "echo '[1/2] Building CXX object app/CMakeFiles/wendlecroft.dir/main.cpp.o'\n"
            "echo '[2/2] Linking CXX executable app/wendlecroft'\n"
            "echo end >>builds.log\n");
  }
  void TearDown() override { killStarted(); }
  // Kills the fakes' processes that are still there, and waits until they are gone.
  void killStarted() {
    for (pid_t pid : started)
      if (!gone(pid)) ::kill(pid, SIGKILL);
    for (pid_t pid : started) goneWithin(pid, std::chrono::seconds(10));
  }

  // A free loopback port for the backend, so that tests running at the same time do not meet.
  static std::string freePort() { return std::to_string(testsupport::closedLoopbackPort()); }

  testsupport::CommandResult run(const std::string& env = "", const std::string& args = "") {
    return testsupport::run("cd " + quote(root.path()) + " && " + env + " PATH=" + quote(root / "bin") +
                            ":\"$PATH\" bash scripts/run " + args + " </dev/null");
  }
  // scripts/run as a process of its own (its pid is the script's), with env over the test's.
  std::unique_ptr<e2e::Process> start(std::vector<std::string> env) {
    env.push_back("PATH=" + root / "bin" + ":" + std::getenv("PATH"));
    return std::make_unique<e2e::Process>(e2e::Process::Options{
        .argv = {"/bin/bash", "-c", "cd " + quote(root.path()) + " && exec bash scripts/run </dev/null"},
        .setEnv = env});
  }
  // Whether file exists, or appears within the bound.
  static bool appears(const std::string& file, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (std::error_code ec; !std::filesystem::exists(file, ec);) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The pid that a fake wrote into file once it appears; 0 after the bound.
  pid_t pidIn(const std::string& file, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    if (!appears(file, bound)) return 0;
    const pid_t pid = std::stoi(testsupport::readFile(file));
    started.push_back(pid);
    return pid;
  }
  // A run whose window stays open, once its record names its window; its application's and
  // backend's pids.
  struct LiveRun {
    std::unique_ptr<e2e::Process> script;
    pid_t app = 0, backend = 0;
  };
  LiveRun startLive(const std::string& port, const std::string& name) {
    std::filesystem::create_directory(root / name);
    LiveRun r{start({"WENDLECROFT_DEV_PORT=" + port, "FAKE_PIDS=" + root / name, "FAKE_APP_STAY=1"})};
    r.app = pidIn(root / name + "/app");
    if (r.app) r.backend = pidIn(root / name + "/backend");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (r.backend && !recordNames("app", r.app) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return r;
  }
  // Whether build-run/scripts-run.pid has a line "<kind> <pid> ...".
  bool recordNames(const std::string& kind, pid_t pid) {
    std::string record;
    try {
      record = "\n" + testsupport::readFile(root / "build-run/scripts-run.pid");
    } catch (const std::exception&) {
      return false;
    }
    return record.find("\n" + kind + " " + std::to_string(pid) + " ") != std::string::npos;
  }
  // What a process that has ended wrote on both outputs, one line each. Its pipes are read on
  // threads of their own, which may still be reading when the exit status is in: each is
  // waited for until its writers have gone (a few seconds at most, for a child left behind).
  static std::vector<std::string> allLines(const e2e::Process& p) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> v;
    for (const auto* log : {&p.out(), &p.err()}) {
      while (!log->closed() && std::chrono::steady_clock::now() < deadline) log->waitForMore(log->size(), deadline);
      for (const auto& l : log->lines()) v.push_back(l.text);
    }
    return v;
  }
  static std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  testsupport::TempDir root;
  std::vector<pid_t> started;  // the fakes' processes, killed at the end when a test left them
};

TEST_F(RunScriptTest, SaysWhatItDoesStageByStageAndShowsTheBuildsProgress) {
  const std::string port = freePort();
  auto r = run("WENDLECROFT_DEV_PORT=" + port);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<std::string> expected = {
      "scripts/run: checking the Debian packages, installing what is missing (scripts/setup)",
      "scripts/run: configuring the build in build-run/ for the development backend (CMake; a first run makes its "
      "keys)",
      "scripts/run: building the application and the development backend in build-run/ (",
      "[1/2] Building CXX object app/CMakeFiles/wendlecroft.dir/main.cpp.o",
      "[2/2] Linking CXX executable app/wendlecroft",
      "scripts/run: starting the development backend on 127.0.0.1:" + port + " (its e-mailed codes show here)",
      "listening on 127.0.0.1:" + port,
      "scripts/run: starting the window",
      "the window ran",
  };
  auto got = lines(r.output);
  ASSERT_EQ(got.size(), expected.size()) << r.output;
  for (size_t i = 0; i < expected.size(); i++) EXPECT_TRUE(got[i].starts_with(expected[i])) << got[i];
  // What CMake said while configuring stays in its log.
  EXPECT_NE(testsupport::readFile(root / "build-run/configure.log").find("-- Configuring done"), std::string::npos);
}

// A run configures the build folder only when the last configure there was not with the same
// arguments, or another configure has changed its cache since; nothing else makes it configure
// again (the build tool runs CMake itself when a CMakeLists.txt changes).
TEST_F(RunScriptTest, ARunConfiguresOnlyWhenTheArgumentsOrTheCacheChanged) {
  const std::string port = freePort(), otherPort = freePort();
  struct Row {
    const char* what;
    std::function<void()> between;  // after a first run with the port and no arguments
    std::string env, args;          // of the second run
    bool configures;
  };
  const std::string cache = root / "build-run/CMakeCache.txt";
  const std::vector<Row> rows = {
      {"nothing changed", [] {}, "", "", false},
      {"another port", [] {}, "WENDLECROFT_DEV_PORT=" + otherPort, "", true},
      {"another CMake argument", [] {}, "", "-DCMAKE_BUILD_TYPE=Debug", true},
      {"another configure changed the cache", [&] { testsupport::writeFile(cache, "-DWENDLECROFT_BUILD_TESTS=ON\n"); },
       "", "", true},
      {"the build files are gone", [&] { std::filesystem::remove(root / "build-run/build.ninja"); }, "", "", true},
      {"a configure with other arguments failed in between",
       [&] { EXPECT_EQ(run("FAIL_CONFIGURE=1 WENDLECROFT_DEV_PORT=" + port, "-DCMAKE_BUILD_TYPE=Debug").status, 1); },
       "", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(root / "build-run");
    std::filesystem::remove(root / "configures.log");
    auto first = run("WENDLECROFT_DEV_PORT=" + port);
    ASSERT_EQ(first.status, 0) << first.output;
    row.between();
    const std::string before = testsupport::readFile(root / "configures.log");
    auto second = run(row.env.empty() ? "WENDLECROFT_DEV_PORT=" + port : row.env, row.args);
    ASSERT_EQ(second.status, 0) << second.output;
    const bool configured = testsupport::readFile(root / "configures.log") != before;
    EXPECT_EQ(configured, row.configures);
    EXPECT_EQ(second.output.find("scripts/run: configuring the build") != std::string::npos, row.configures)
        << second.output;
    EXPECT_NE(second.output.find("the window ran"), std::string::npos) << second.output;
  }
}

TEST_F(RunScriptTest, AStageThatFailsShowsItsOutputAndStops) {
  const std::string port = freePort();
  auto r = run("FAIL_CONFIGURE=1 WENDLECROFT_DEV_PORT=" + port);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("CMake Error: no compiler"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("scripts/run: failed (the output above is in build-run/configure.log)"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("building"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("starting"), std::string::npos) << r.output;
  EXPECT_NE(
      testsupport::readFile(root / "build-run/configure.log").find("-- endpoints 127.0.0.1:" + port + ";[::1]:" + port),
      std::string::npos);
}

// With no port given, the backend's port is 28444: the build is configured for it, or, while
// another program (a scripts/run of the user's own) listens there, the one line names it.
TEST_F(RunScriptTest, WithNoPortGivenTheBackendsPortIs28444) {
  auto r = run("FAIL_CONFIGURE=1");
  EXPECT_EQ(r.status, 1);
  const std::string taken =
      "scripts/run: 127.0.0.1:28444 is in use by another program; stop it, or use another port: "
      "WENDLECROFT_DEV_PORT=<port> scripts/run\n";
  if (r.output != taken) {
    EXPECT_NE(r.output.find("scripts/run: failed (the output above is in build-run/configure.log)"), std::string::npos)
        << r.output;
    EXPECT_NE(testsupport::readFile(root / "build-run/configure.log").find("-- endpoints 127.0.0.1:28444;[::1]:28444"),
              std::string::npos);
  }
}

// A run killed with SIGKILL leaves its window and its backend going. While that window is
// open, the next run says so in one line and leaves both alone; once it is closed, the next run
// stops the backend (this build's backend program, the process that the run's file names) and
// its window reaches the backend it started itself.
TEST_F(RunScriptTest, AWindowThatAKilledRunLeftCountsAsARunAndItsBackendIsStoppedOnceItCloses) {
  using namespace std::chrono_literals;
  const std::string port = freePort();
  LiveRun first = startLive(port, "first");
  ASSERT_TRUE(first.backend) << first.script->out().text() << first.script->err().text();
  ::kill(first.script->pid(), SIGKILL);
  ASSERT_TRUE(first.script->wait(10s));

  auto refused = start({"WENDLECROFT_DEV_PORT=" + port});
  EXPECT_EQ(refused->wait(60s), 1);
  const std::string window = std::to_string(first.app);
  EXPECT_EQ(allLines(*refused), std::vector<std::string>{"scripts/run: the window (pid " + window +
                                                         ") that a killed scripts/run left is still open; close it "
                                                         "(or kill " +
                                                         window + ") first"});
  EXPECT_FALSE(gone(first.app));
  EXPECT_FALSE(gone(first.backend));

  ::kill(first.app, SIGTERM);  // its window, closed by hand
  ASSERT_TRUE(goneWithin(first.app, 10s));
  ASSERT_FALSE(gone(first.backend));

  std::filesystem::create_directory(root / "second");
  auto second = start({"WENDLECROFT_DEV_PORT=" + port, "FAKE_PIDS=" + root / "second", "FAKE_APP_REACH=1"});
  EXPECT_EQ(second->wait(60s), 0) << second->out().text() << second->err().text();
  const pid_t backend = pidIn(root / "second/backend", 0ms);
  ASSERT_TRUE(backend);
  EXPECT_NE(backend, first.backend);
  auto got = allLines(*second);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "scripts/run: stopped the development backend (pid " + std::to_string(first.backend) +
                             ") that an earlier scripts/run left running");
  EXPECT_NE(std::find(got.begin(), got.end(), "the window reached backend " + std::to_string(backend)), got.end())
      << second->out().text() << second->err().text();
  EXPECT_TRUE(gone(first.backend));
  EXPECT_TRUE(goneWithin(backend, 10s));  // stopped when its window closed
}

// A run killed at the last moment before its record names the backend, or the window, that it
// has started leaves nothing that holds build-run/ unnamed: the program that was not recorded
// never starts, a backend that was recorded is stopped by the next run, and that run goes on.
TEST_F(RunScriptTest, ARunKilledJustBeforeItRecordsAProgramLeavesNothingThatHoldsTheFolder) {
  using namespace std::chrono_literals;
  const struct {
    const char* kind;
    bool backendStarted;
  } rows[] = {{"backend", false}, {"app", true}};
  for (const auto& row : rows)
    [&] {
      SCOPED_TRACE(row.kind);
      killStarted();  // what a row that failed left
      const std::string port = freePort(), first = root / (row.kind + std::string("-first")),
                        second = root / (row.kind + std::string("-second"));
      std::filesystem::create_directory(first);
      std::filesystem::create_directory(second);
      auto killed = start({"WENDLECROFT_DEV_PORT=" + port, "FAKE_PIDS=" + first, "FAKE_APP_STAY=1",
                           "FAKE_KILL_BEFORE_RECORDING=" + std::string(row.kind)});
      ASSERT_EQ(killed->wait(60s), 128 + SIGKILL) << killed->out().text() << killed->err().text();

      auto next = start({"WENDLECROFT_DEV_PORT=" + port, "FAKE_PIDS=" + second, "FAKE_APP_REACH=1"});
      EXPECT_EQ(next->wait(60s), 0) << next->out().text() << next->err().text();
      const pid_t firstBackend = pidIn(first + "/backend", 0ms), firstApp = pidIn(first + "/app", 0ms);
      EXPECT_FALSE(firstApp) << "the window that was not recorded started";
      EXPECT_EQ(firstBackend != 0, row.backendStarted);
      const pid_t backend = pidIn(second + "/backend", 0ms);
      ASSERT_TRUE(backend) << next->out().text() << next->err().text();
      auto got = allLines(*next);
      ASSERT_FALSE(got.empty());
      if (row.backendStarted) {
        EXPECT_EQ(got.front(), "scripts/run: stopped the development backend (pid " + std::to_string(firstBackend) +
                                   ") that an earlier scripts/run left running");
        EXPECT_TRUE(gone(firstBackend));
      } else {
        EXPECT_TRUE(got.front().starts_with("scripts/run: checking the Debian packages")) << got.front();
      }
      EXPECT_NE(std::find(got.begin(), got.end(), "the window reached backend " + std::to_string(backend)), got.end())
          << next->out().text() << next->err().text();
    }();
}

// Another program on the port gets one plain line and a failed run, and is left running,
// whatever the run's file says: only this build's backend program, started at the time that
// the file names, is ever stopped.
TEST_F(RunScriptTest, AnotherProgramOnThePortIsOneLineAndIsLeftAlone) {
  using namespace std::chrono_literals;
  std::string boot = testsupport::readFile("/proc/sys/kernel/random/boot_id");
  boot.erase(boot.find_last_not_of('\n') + 1);
  // The backend program that the build puts there, and a copy of it elsewhere.
  std::filesystem::create_directories(root / "build-run/devbackend");
  std::filesystem::create_directories(root / "elsewhere");
  std::filesystem::copy_file(FAKE_DEVBACKEND, root / "build-run/devbackend/devbackend");
  std::filesystem::copy_file(FAKE_DEVBACKEND, root / "elsewhere/devbackend");

  struct Row {
    const char* what;
    const char* program;  // "" for a socket of the test's own
    // The run file's text for the foreign process's pid and start time.
    std::function<std::string(pid_t pid, const std::string& start)> runFile;
  };
  const std::vector<Row> rows = {
      {"a server with no run file", "", nullptr},
      {"a server and a run file that is not one", "",
       [](pid_t, const std::string&) { return std::string("backend $(touch hacked) 1 2\nrun\n\x01\xff"); }},
      {"this build's backend program started by hand", "build-run/devbackend/devbackend", nullptr},
      {"a later process with the recorded pid: the start time differs", "build-run/devbackend/devbackend",
       [&](pid_t pid, const std::string& start) {
         return "backend " + std::to_string(pid) + " " + start + "1 " + boot + "\n";
       }},
      {"a later process with the recorded pid: another program", "elsewhere/devbackend",
       [&](pid_t pid, const std::string& start) {
         return "backend " + std::to_string(pid) + " " + start + " " + boot + "\n";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::unique_ptr<testsupport::LoopbackListener> socket;
    std::unique_ptr<e2e::Process> program;
    std::string port;
    if (*row.program == 0) {
      socket = std::make_unique<testsupport::LoopbackListener>();
      ASSERT_GE(socket->fd(), 0);
      port = std::to_string(socket->port());
    } else {
      port = freePort();
      program = std::make_unique<e2e::Process>(e2e::Process::Options{.argv = {root / row.program, port}});
      ASSERT_TRUE(program->out().waitFor([](const std::string& l) { return l.starts_with("listening on"); }, 0, 10s));
    }
    std::filesystem::remove(root / "build-run/scripts-run.pid");
    if (row.runFile) {
      const pid_t pid = program ? program->pid() : ::getpid();
      auto st = procStat(pid);
      ASSERT_TRUE(st);
      testsupport::writeFile(root / "build-run/scripts-run.pid", row.runFile(pid, st->start));
    }
    auto r = start({"WENDLECROFT_DEV_PORT=" + port});
    EXPECT_EQ(r->wait(60s), 1);
    EXPECT_EQ(allLines(*r), std::vector<std::string>{"scripts/run: 127.0.0.1:" + port +
                                                     " is in use by another program; stop it, or use another port: "
                                                     "WENDLECROFT_DEV_PORT=<port> scripts/run"});
    if (socket) {
      EXPECT_TRUE(socket->accepts());
    }
    if (program) {
      EXPECT_FALSE(program->wait(0ms)) << "the other program was stopped";
    }
    EXPECT_FALSE(std::filesystem::exists(root / "hacked"));
  }
}

// A second run while the first one's window is open: its backend belongs to that run. The
// second says so in one line and fails; the first goes on with its window and its backend.
TEST_F(RunScriptTest, ASecondRunWhileTheFirstLivesSaysSoAndLeavesItRunning) {
  using namespace std::chrono_literals;
  const std::string port = freePort();
  LiveRun first = startLive(port, "first");
  ASSERT_TRUE(first.backend) << first.script->out().text() << first.script->err().text();

  auto second = start({"WENDLECROFT_DEV_PORT=" + port});
  EXPECT_EQ(second->wait(60s), 1);
  const std::string pid = std::to_string(first.script->pid());
  EXPECT_EQ(allLines(*second), std::vector<std::string>{"scripts/run: another scripts/run (pid " + pid +
                                                        ") is running in build-run/; close its window or stop it "
                                                        "(kill " +
                                                        pid + ") first"});
  EXPECT_FALSE(first.script->wait(0ms));
  EXPECT_FALSE(gone(first.app));
  EXPECT_FALSE(gone(first.backend));
  // And once the first run has ended, a run starts again.
  EXPECT_EQ(first.script->stop(), 143);
  auto third = start({"WENDLECROFT_DEV_PORT=" + port});
  EXPECT_EQ(third->wait(60s), 0) << third->out().text() << third->err().text();
}

// Runs started together in one folder: one goes on with its window and its backend, each of the
// others says in one line that that run is running, and the record names the one that goes on.
TEST_F(RunScriptTest, OfRunsStartedTogetherOneGoesOnAndTheOthersSaySo) {
  using namespace std::chrono_literals;
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string port = freePort();
    std::vector<std::unique_ptr<e2e::Process>> runs;
    for (int i = 0; i < 3; i++) {
      const std::string pids = root / ("r" + std::to_string(round) + "-" + std::to_string(i));
      std::filesystem::create_directory(pids);
      runs.push_back(start({"WENDLECROFT_DEV_PORT=" + port, "FAKE_PIDS=" + pids, "FAKE_APP_STAY=1"}));
    }
    // The refused ones end; the one that goes on stays.
    std::vector<size_t> ended;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ended.size() < runs.size() - 1 && std::chrono::steady_clock::now() < deadline) {
      ended.clear();
      for (size_t i = 0; i < runs.size(); i++)
        if (runs[i]->wait(0ms)) ended.push_back(i);
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(ended.size(), runs.size() - 1);
    size_t live = 0;
    while (std::find(ended.begin(), ended.end(), live) != ended.end()) live++;
    const std::string livePids = root / ("r" + std::to_string(round) + "-" + std::to_string(live));
    const pid_t app = pidIn(livePids + "/app"), backend = app ? pidIn(livePids + "/backend") : 0;
    ASSERT_TRUE(backend) << runs[live]->out().text() << runs[live]->err().text();
    const std::string pid = std::to_string(runs[live]->pid());
    for (size_t i : ended) {
      EXPECT_EQ(runs[i]->wait(0ms), 1);
      EXPECT_EQ(allLines(*runs[i]), std::vector<std::string>{"scripts/run: another scripts/run (pid " + pid +
                                                             ") is running in build-run/; close its window or stop "
                                                             "it (kill " +
                                                             pid + ") first"});
    }
    EXPECT_FALSE(runs[live]->wait(0ms));
    EXPECT_FALSE(gone(app));
    EXPECT_FALSE(gone(backend));
    EXPECT_TRUE(recordNames("run", runs[live]->pid()));
    EXPECT_TRUE(recordNames("backend", backend));
    EXPECT_EQ(runs[live]->stop(), 143);
    EXPECT_TRUE(goneWithin(app, 10s));
    EXPECT_TRUE(goneWithin(backend, 10s));
  }
}

// A run killed while it builds leaves its build going; the next run waits until that build has
// ended, saying so, and only then builds (the killed run has configured the folder already).
TEST_F(RunScriptTest, ARunWaitsForABuildThatAKilledRunLeftGoing) {
  using namespace std::chrono_literals;
  const std::string port = freePort();
  const std::string hold = root / "hold";
  testsupport::writeFile(hold, "");
  auto first = start({"WENDLECROFT_DEV_PORT=" + port, "FAKE_BUILD_HOLD=" + hold});
  ASSERT_TRUE(appears(root / "build-started")) << first->out().text() << first->err().text();
  ::kill(first->pid(), SIGKILL);
  ASSERT_TRUE(first->wait(10s));

  auto second = start({"WENDLECROFT_DEV_PORT=" + port});
  ASSERT_TRUE(second->out().waitFor(
      [](const std::string& l) { return l == "scripts/run: waiting for another build in build-run/ to end ..."; }, 0,
      30s))
      << second->out().text() << second->err().text();
  std::this_thread::sleep_for(300ms);  // time in which a second build would start
  std::filesystem::remove(hold);
  EXPECT_EQ(second->wait(60s), 0) << second->out().text() << second->err().text();
  EXPECT_EQ(testsupport::readFile(root / "builds.log"), "start\nend\nstart\nend\n");
  auto got = allLines(*second);
  const auto waiting =
      std::find(got.begin(), got.end(), "scripts/run: waiting for another build in build-run/ to end ...");
  ASSERT_NE(waiting, got.end());
  EXPECT_TRUE(std::next(waiting) != got.end() && std::next(waiting)->starts_with("scripts/run: building"))
      << second->out().text();
}

// A signal to scripts/run while the window is open stops the application and the backend at
// once, with the status of a shell that the signal ended.
TEST_F(RunScriptTest, ASignalStopsTheWindowAndTheBackendAtOnce) {
  using namespace std::chrono_literals;
  const std::string port = freePort();
  const struct {
    int signal;
    int status;
  } rows[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}};
  for (const auto& row : rows) {
    SCOPED_TRACE(strsignal(row.signal));
    LiveRun run = startLive(port, "run" + std::to_string(row.signal));
    ASSERT_TRUE(run.backend) << run.script->out().text() << run.script->err().text();
    ::kill(run.script->pid(), row.signal);
    EXPECT_EQ(run.script->wait(5s), row.status) << run.script->err().text();
    EXPECT_TRUE(goneWithin(run.app, 5s));
    EXPECT_TRUE(goneWithin(run.backend, 5s));
    EXPECT_FALSE(std::filesystem::exists(root / "build-run/scripts-run.pid"));
  }
}

}  // namespace
