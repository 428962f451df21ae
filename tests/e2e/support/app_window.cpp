/*
 * Wraps one top-level window found by its exact title and drives it through X command-line tools:
 * each method builds a command line, wraps it with the XServer's command, runs it with
 * testsupport::run, and reduces the result to its exit status or to values parsed from the output.
 * find is the only way to get an AppWindow. click, size, minimumSize, resize, capture and destroy
 * address the numeric id that find read; type and keys go to whatever has the focus; close hands
 * the close program the window's name.
 */
#include "tests/e2e/support/app_window.h"

#include <cstdio>
#include <thread>

#include "tests/support/command.h"

namespace e2e {

using testsupport::quote;

// The deadline is checked only after a search, so even a zero timeout searches once. The name is
// anchored with ^ and $ so a title that merely contains it does not match. Only the first line of
// xdotool's output is taken, and it is accepted only when it is all digits. Searches repeat every
// 100 ms.
std::optional<AppWindow> AppWindow::find(const XServer& x, const std::string& name, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto r = testsupport::run(x.command("xdotool search --onlyvisible --name " + quote("^" + name + "$")));
    if (r.status == 0) {
      std::string id = r.output.substr(0, r.output.find('\n'));
      if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) return AppWindow(x, name, id);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(100));
  }
}

bool AppWindow::click(const Rect& r) const {
  // With --window the coordinates are relative to the window, so the rectangle's centre needs no
  // screen offset; --sync makes xdotool wait until the pointer has moved before it clicks.
  auto res =
      testsupport::run(x_->command("xdotool mousemove --sync --window " + id_ + " " + std::to_string(r.centerX()) +
                                   " " + std::to_string(r.centerY()) + " click 1"));
  return res.status == 0;
}

bool AppWindow::type(const std::string& text) const {
  return testsupport::run(x_->command("xdotool type --delay 30 " + quote(text))).status == 0;
}

bool AppWindow::keys(const std::string& names) const {
  return testsupport::run(x_->command("xdotool key --delay 30 " + names)).status == 0;
}

std::optional<std::pair<int, int>> AppWindow::size() const {
  auto r = testsupport::run(x_->command("xwininfo -id " + id_));
  if (r.status != 0) return std::nullopt;
  // Each label is found on its own and sscanf reads the integer right after it; a missing label or
  // an unreadable number gives nullopt rather than a zero size.
  auto w = r.output.find("Width: "), h = r.output.find("Height: ");
  int width = 0, height = 0;
  if (w == std::string::npos || h == std::string::npos || std::sscanf(r.output.c_str() + w, "Width: %d", &width) != 1 ||
      std::sscanf(r.output.c_str() + h, "Height: %d", &height) != 1)
    return std::nullopt;
  return std::pair{width, height};
}

std::optional<std::pair<int, int>> AppWindow::minimumSize() const {
  auto r = testsupport::run(x_->command("xprop -id " + id_ + " WM_NORMAL_HINTS"));
  if (r.status != 0) return std::nullopt;
  const std::string key = "program specified minimum size: ";
  // xprop prints the hint as, for example, "program specified minimum size: 640 by 480", which "%d
  // by %d" reads as 640 and 480; hints without a minimum give nullopt.
  auto at = r.output.find(key);
  if (at == std::string::npos) return std::nullopt;
  int w = 0, h = 0;
  if (std::sscanf(r.output.c_str() + at + key.size(), "%d by %d", &w, &h) != 2) return std::nullopt;
  return std::pair{w, h};
}

bool AppWindow::resize(int w, int h) const {
  // --sync makes xdotool return only once the new size has been applied.
  return testsupport::run(
             x_->command("xdotool windowsize --sync " + id_ + " " + std::to_string(w) + " " + std::to_string(h)))
             .status == 0;
}

std::optional<Image> AppWindow::capture(const std::string& scratch) const {
  // The ppm: prefix and -depth 8 make ImageMagick write an 8-bit PPM to scratch, which readPpm
  // then loads; the scratch file is left for the caller.
  auto r = testsupport::run(x_->command("import -silent -window " + id_ + " -depth 8 " + quote("ppm:" + scratch)));
  if (r.status != 0) return std::nullopt;
  return Image::readPpm(scratch);
}

std::optional<std::string> AppWindow::clipboard() const {
  // xclip's standard error is sent to /dev/null, so only clipboard text can reach the output; a
  // failing xclip gives nullopt.
  auto r = testsupport::run(x_->command("xclip -o -selection clipboard 2>/dev/null"));
  if (r.status != 0) return std::nullopt;
  return r.output;
}

bool AppWindow::close() const {
  // Both the program and the window name are quoted, so a name with spaces arrives as one
  // argument.
  return testsupport::run(x_->command(quote(X11_CLOSE_PROGRAM) + " " + quote(name_))).status == 0;
}

bool AppWindow::destroy() const { return testsupport::run(x_->command("xdotool windowclose " + id_)).status == 0; }

}  // namespace e2e
