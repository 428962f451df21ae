// scripts/run in a folder of its own, with dpkg-query and CMake stood in for by small scripts
// that "build" a development backend (a small program that listens on the port it was
// configured for) and an application that prints a line: what a user sees on the terminal,
// stage by stage, and what a run does with the processes of another one and with signals.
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
    for (const char* d : {"scripts", "bin", "fake"}) std::filesystem::create_directory(root / d);
    const std::filesystem::path scripts = SCRIPTS_DIR;
    for (const char* s : {"run", "setup"})
      std::filesystem::copy_file(scripts / s, std::filesystem::path(root.path()) / "scripts" / s);
    writeScript(root / "bin/dpkg-query", "printf 'install ok installed'\n");
    // CMake: configuring talks a lot and keeps the backend's port; building prints the build
    // tool's progress and makes the two programs (each in place of the old one, as a linker
    // does, so that a running one keeps its file).
    writeScript(
        root / "bin/cmake",
        "if [ \"$1\" != --build ]; then\n"
        "  echo '-- The CXX compiler identification is GNU 12.2.0'\n"
        "  for a; do case \"$a\" in -DWENDLECROFT_BACKEND_ENDPOINTS=*) echo \"-- endpoints ${a#*=}\"\n"
        "    e=${a#*=}; e=${e%%;*}; mkdir -p build-run/devbackend; echo \"${e##*:}\" >build-run/devbackend/port;;\n"
        "  esac; done\n"
        "  [ -z \"$FAIL_CONFIGURE\" ] || { echo 'CMake Error: no compiler'; exit 1; }\n"
        "  echo '-- Configuring done'; exit 0\n"
        "fi\n"
        "mkdir -p build-run/app build-run/devbackend\n"
        "cp fake/wendlecroft build-run/app/new && mv -f build-run/app/new build-run/app/wendlecroft\n"
        "cp " +
            quote(FAKE_DEVBACKEND) +
            " build-run/devbackend/new && mv -f build-run/devbackend/new build-run/devbackend/devbackend\n"
            "echo '[1/2] Building CXX object app/CMakeFiles/wendlecroft.dir/main.cpp.o'\n"
            "echo '[2/2] Linking CXX executable app/wendlecroft'\n");
    // The application: a line; with FAKE_PIDS its pid in $FAKE_PIDS/app; with FAKE_APP_REACH
    // the line that the backend answers; with FAKE_APP_STAY it stays open like a window.
    testsupport::writeFile(root / "fake/wendlecroft",
                           "#!/bin/bash\n"
                           "echo the window ran\n"
                           "[ -z \"$FAKE_PIDS\" ] || { echo $$ >\"$FAKE_PIDS/app.new\"; mv \"$FAKE_PIDS/app.new\" "
                           "\"$FAKE_PIDS/app\"; }\n"
                           "if [ -n \"$FAKE_APP_REACH\" ]; then\n"
                           "  exec 3<>\"/dev/tcp/127.0.0.1/$(cat build-run/devbackend/port)\"\n"
                           "  read -r line <&3; echo \"the window reached $line\"\n"
                           "fi\n"
                           "[ -z \"$FAKE_APP_STAY\" ] || while :; do sleep 0.1; done\n");
    ::chmod((root / "fake/wendlecroft").c_str(), 0755);
  }
  void TearDown() override {
    for (pid_t pid : started)
      if (!gone(pid)) ::kill(pid, SIGKILL);
  }

  // A free loopback port for the backend, so that tests running at the same time do not meet.
  static std::string freePort() { return std::to_string(testsupport::closedLoopbackPort()); }

  testsupport::CommandResult run(const std::string& env = "") {
    return testsupport::run("cd " + quote(root.path()) + " && " + env + " PATH=" + quote(root / "bin") +
                            ":\"$PATH\" bash scripts/run </dev/null");
  }
  // scripts/run as a process of its own (its pid is the script's), with env over the test's.
  std::unique_ptr<e2e::Process> start(std::vector<std::string> env) {
    env.push_back("PATH=" + root / "bin" + ":" + std::getenv("PATH"));
    return std::make_unique<e2e::Process>(e2e::Process::Options{
        .argv = {"/bin/bash", "-c", "cd " + quote(root.path()) + " && exec bash scripts/run </dev/null"},
        .setEnv = env});
  }
  // The pid that a fake wrote into file once it appears; 0 after the bound.
  pid_t pidIn(const std::string& file, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (std::error_code ec; !std::filesystem::exists(file, ec);) {
      if (std::chrono::steady_clock::now() >= deadline) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const pid_t pid = std::stoi(testsupport::readFile(file));
    started.push_back(pid);
    return pid;
  }
  // A run whose window stays open; its application's and backend's pids.
  struct LiveRun {
    std::unique_ptr<e2e::Process> script;
    pid_t app = 0, backend = 0;
  };
  LiveRun startLive(const std::string& port, const std::string& name) {
    std::filesystem::create_directory(root / name);
    LiveRun r{start({"WENDLECROFT_DEV_PORT=" + port, "FAKE_PIDS=" + root / name, "FAKE_APP_STAY=1"})};
    r.app = pidIn(root / name + "/app");
    if (r.app) r.backend = pidIn(root / name + "/backend");
    return r;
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

TEST_F(RunScriptTest, AStageThatFailsShowsItsOutputAndStops) {
  auto r = run("FAIL_CONFIGURE=1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("CMake Error: no compiler"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("scripts/run: failed (the output above is in build-run/configure.log)"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("building"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("starting"), std::string::npos) << r.output;
  // With no port given, the backend's port is 28444.
  EXPECT_NE(testsupport::readFile(root / "build-run/configure.log").find("-- endpoints 127.0.0.1:28444;[::1]:28444"),
            std::string::npos);
}

// A run killed with SIGKILL leaves its backend listening; the next run stops that one (this
// build's backend program, the process that the run's file names) and its window reaches the
// backend it started itself.
TEST_F(RunScriptTest, ABackendThatAKilledRunLeftIsStoppedAndReplaced) {
  using namespace std::chrono_literals;
  const std::string port = freePort();
  LiveRun first = startLive(port, "first");
  ASSERT_TRUE(first.backend) << first.script->out().text() << first.script->err().text();
  ::kill(first.script->pid(), SIGKILL);
  ASSERT_TRUE(first.script->wait(10s));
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
    EXPECT_EQ(run.script->wait(5s), row.status);
    EXPECT_TRUE(goneWithin(run.app, 5s));
    EXPECT_TRUE(goneWithin(run.backend, 5s));
    EXPECT_FALSE(std::filesystem::exists(root / "build-run/scripts-run.pid"));
  }
}

}  // namespace
