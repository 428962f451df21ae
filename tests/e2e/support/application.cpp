/*
 * Starts the program once, at construction, with the X server's entry added to its environment and
 * both outputs copied to files, and hands its standard error to a Probe. The window is looked up
 * on first use and kept, and close and destroyWindow both act on that window and then wait for the
 * process.
 */
#include "tests/e2e/support/application.h"

namespace e2e {

Application::Application(const XServer& x, const std::string& program, std::vector<std::string> setEnv,
                         std::vector<std::string> unsetEnv, const std::string& logPrefix)
    : x_(x),
      process_([&] {
        // Appended after the caller's variables, so the X server's own entry is always part of the
        // environment.
        setEnv.push_back(x.env());
        return std::make_unique<Process>(Process::Options{.argv = {program},
                                                          .setEnv = std::move(setEnv),
                                                          .unsetEnv = std::move(unsetEnv),
                                                          .stdoutCopy = logPrefix + ".stdout",
                                                          .stderrCopy = logPrefix + ".stderr"});
      }()),
      probe_(process_->err()) {}

const AppWindow* Application::window() {
  // A failed search is not kept, so each later call searches again and waits up to kProbeTimeout.
  if (!window_) window_ = AppWindow::find(x_, "Wendlecroft");
  return window_ ? &*window_ : nullptr;
}

std::optional<int> Application::close(milliseconds timeout) {
  const AppWindow* w = window();
  if (!w || !w->close()) return std::nullopt;
  return process_->wait(timeout);
}

std::optional<int> Application::destroyWindow(milliseconds timeout) {
  const AppWindow* w = window();
  if (!w || !w->destroy()) return std::nullopt;
  return process_->wait(timeout);
}

}  // namespace e2e
