// The application's top-level window on the test's X server, driven the way a user does:
// xdotool clicks and typing (30 ms between keys), screenshots with ImageMagick, the
// clipboard through xclip, closing through WM_DELETE_WINDOW (x11_close), and destroying it
// as another program can.
#pragma once

#include <optional>
#include <string>

#include "tests/e2e/support/image.h"
#include "tests/e2e/support/probe.h"
#include "tests/e2e/support/x_server.h"

namespace e2e {

class AppWindow {
 public:
  // Waits until a visible window with this name exists.
  static std::optional<AppWindow> find(const XServer& x, const std::string& name, milliseconds timeout = kProbeTimeout);

  const std::string& id() const { return id_; }

  // Moves the pointer to the rectangle's centre and clicks the left button.
  bool click(const Rect& r) const;
  // Types text into whatever has the keyboard focus.
  bool type(const std::string& text) const;
  // Presses keys one after the other (xdotool key names: "Tab", "shift+Tab", "KP_Enter").
  bool keys(const std::string& names) const;
  // The window's size (xwininfo), if it can be read.
  std::optional<std::pair<int, int>> size() const;
  // The minimum size the window asks the window manager for (WM_NORMAL_HINTS), if any.
  std::optional<std::pair<int, int>> minimumSize() const;
  // Gives the window a new size, as a window manager does.
  bool resize(int w, int h) const;
  // The window's pixels (scratch receives the PPM that ImageMagick writes).
  std::optional<Image> capture(const std::string& scratch) const;
  // The clipboard's text, or nothing when no client owns the clipboard.
  std::optional<std::string> clipboard() const;
  // Asks the window to close the way a window manager does.
  bool close() const;
  // Destroys the window the way another program can (XDestroyWindow, by xdotool windowclose).
  bool destroy() const;

 private:
  AppWindow(const XServer& x, std::string name, std::string id) : x_(&x), name_(std::move(name)), id_(std::move(id)) {}
  const XServer* x_;
  std::string name_;
  std::string id_;
};

}  // namespace e2e
