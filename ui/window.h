// The application window: GLFW with an OpenGL 3.2 core context, drawn through ImGui.
//
// Idle means asleep: the window waits for events, and after every event or frame
// request it draws three frames so that what the event changed settles. requestFrame
// may be called from any thread. GLFW and ImGui live on the thread that calls
// nextEvent, which must be the main thread.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"
#include "ui/context.h"
#include "ui/host.h"

struct GLFWwindow;

namespace ui {

// The window is gone: closed by the user (no error) or failed.
struct DestroyEvent {
  util::Error err;
};
using Event = std::variant<FrameEvent, DestroyEvent>;

class Window : public FrameSink {
 public:
  Window();  // nothing is opened until the first nextEvent
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Options, read when the window opens (the title also later, on the main thread).
  void setTitle(std::string title);
  // The size the window asks for as it opens, in dp; it opens no larger than room().
  Size initialSizeDp() const { return {widthDp_, heightDp_}; }
  // The smallest size the window may be given, in window coordinates, at most the room it
  // has; a page taller than that is cut at the window's foot (main thread).
  void setMinimumSize(Size size);
  // The room the window has, in window coordinates: the work area of the monitor that holds
  // most of it (the primary monitor before it shows), less the window's frame (main thread;
  // unbounded before the window opens or on a display without monitors).
  Size room() const;
  // Texts whose glyphs are baked from the start (every fixed text of the pages), and the
  // layer through which font files are read. Their fonts are looked up and read at once on
  // another thread, while the window opens. Needed before the window opens.
  void setFixedTexts(std::shared_ptr<util::OperatingSystem> os, std::vector<std::string> texts);
  // The texts of the first page: the first frame bakes only their glyphs, the next one
  // all the others (none given: the first frame bakes them all).
  void setFirstTexts(std::vector<std::string> texts);

  // Waits for the next event; opens the window on the first call.
  Event nextEvent();
  // Any thread: draw again soon.
  void requestFrame();

  void submit(Ops& ops) override;
  Host* host() { return host_.get(); }

 private:
  class GLTextures;
  util::Status open();
  void destroy();
  void installCallbacks();
  static Window* from(GLFWwindow* w);

  std::string title_ = "Window";
  int widthDp_ = 800, heightDp_ = 600;
  std::vector<std::string> firstTexts_;
  std::future<util::Result<Fonts>> fonts_;  // what setFixedTexts started
  GLFWwindow* win_ = nullptr;
  std::unique_ptr<GLTextures> textures_;
  std::unique_ptr<Host> host_;
  bool opened_ = false, closed_ = false, backendReady_ = false;
  std::atomic<bool> ready_{false};  // GLFW is initialised: empty events may be posted
  std::atomic<bool> requested_{false};
  int settle_ = 0;
  double lastTime_ = 0;
};

// Leaves the process at once with status, after flushing standard output and error
// (static destructors would wait for threads that never end).
[[noreturn]] void exitProcess(int status);

}  // namespace ui
