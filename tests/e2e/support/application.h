// A program with the test probe (the application's test build, or the toolkit's demo) on
// the test's X server: its standard error read by a Probe, both outputs kept in files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/support/app_window.h"
#include "tests/e2e/support/probe.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/x_server.h"

namespace e2e {

class Application {
 public:
  // logPrefix: <logPrefix>.stdout and <logPrefix>.stderr receive the program's outputs.
  Application(const XServer& x, const std::string& program, std::vector<std::string> setEnv,
              std::vector<std::string> unsetEnv, const std::string& logPrefix);

  bool started() const { return process_->started(); }
  const Probe& probe() const { return probe_; }
  Process& process() { return *process_; }

  // The window named "Wendlecroft", once it shows (nullptr when it does not).
  const AppWindow* window();

  // Closes the window through WM_DELETE_WINDOW and waits for the exit status (nothing
  // when the window cannot be asked or the program does not end).
  std::optional<int> close(milliseconds timeout = milliseconds(30000));
  // Destroys the window as another program can and waits for the exit status (nothing as for
  // close).
  std::optional<int> destroyWindow(milliseconds timeout = milliseconds(30000));

 private:
  const XServer& x_;
  std::unique_ptr<Process> process_;
  Probe probe_;
  std::optional<AppWindow> window_;
};

}  // namespace e2e
