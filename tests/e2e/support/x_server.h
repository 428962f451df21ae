// A virtual X server (Xvfb) for one test, on a display number it picks itself.
#pragma once

#include <memory>
#include <string>

#include "tests/e2e/support/process.h"

namespace e2e {

class XServer {
 public:
  // Starts Xvfb with one 24-bit screen and waits until it accepts clients. Resources (such
  // as "Xft.dpi: 192", how desktops set a scale of 200 %) go to the screen's resource
  // database, where clients read them as they connect.
  explicit XServer(int width = 1024, int height = 768, const std::string& resources = {});

  bool ok() const { return !display_.empty(); }
  // ":N", and what went wrong when ok() is false.
  const std::string& display() const { return display_; }
  const std::string& failure() const { return failure_; }
  // "DISPLAY=:N" for a child's environment.
  std::string env() const { return "DISPLAY=" + display_; }
  // A shell command line run against this display.
  std::string command(const std::string& line) const;
  // Ends the server, as at the end of an X session: every client loses its connection.
  void stop();

 private:
  std::unique_ptr<Process> server_;
  std::string display_;
  std::string failure_;
};

}  // namespace e2e
