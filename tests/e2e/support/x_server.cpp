#include "tests/e2e/support/x_server.h"

#include "tests/support/command.h"

namespace e2e {

XServer::XServer(int width, int height, const std::string& resources) {
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -displayfd 1: Xvfb takes the first free display number and prints it once it listens.
  // -r: no auto-repeat, so a key that xdotool releases late on a busy machine still types
  // once.
  server_ = std::make_unique<Process>(Process::Options{
      .argv = {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "-r"}});
  if (!server_->started()) {
    failure_ = "cannot start Xvfb";
    return;
  }
  auto at = server_->out().waitFor(
      [](const std::string& l) { return !l.empty() && l.find_first_not_of("0123456789") == std::string::npos; }, 0,
      milliseconds(30000));
  if (!at) {
    failure_ = "Xvfb printed no display number:\n" + server_->err().text();
    return;
  }
  display_ = ":" + server_->out().at(*at).text;
  // The property stays while the server runs (-noreset: not only while a client is connected).
  if (resources.empty()) return;
  auto set = testsupport::run(
      command("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER " + testsupport::quote(resources) + " 2>&1"));
  if (set.status != 0) {
    failure_ = "cannot set the X resources: " + set.output;
    display_.clear();
  }
}

std::string XServer::command(const std::string& line) const {
  return "DISPLAY=" + testsupport::quote(display_) + " " + line;
}

void XServer::stop() {
  if (server_) server_->stop();
}

}  // namespace e2e
