// The window's input events, queued as they arrive and handed to ImGui frame by frame.
// ImGui of this generation samples input state once per frame, so a press and a release
// that arrive together would cancel out. Each frame takes events in order and stops at
// the first one that would change a button or key already changed in this frame (and
// keeps characters and editing keys apart, since ImGui handles the characters of a frame
// before its keys). A modifier that changes after a key went down in a frame waits for the
// next one, since ImGui reads the modifiers once a frame: a chord whose modifier comes up
// before its key (Ctrl down, A down, Ctrl up) stays a chord. A press of Tab, Return, the
// keypad's Enter or Escape has a frame to itself.
#pragma once

#include <deque>
#include <mutex>
#include <set>

struct ImGuiIO;

namespace ui {

class InputQueue {
 public:
  // Key codes are GLFW's; mouse buttons 0 (left), 1 (right), 2 (middle).
  void mouseMove(float x, float y);
  void mouseButton(int button, bool down);
  void wheel(float dx, float dy);
  void key(int key, bool down);
  void character(char32_t c);
  void focus(bool focused);

  bool empty() const;
  // Applies the events of one frame to io; returns how many were applied.
  int applyFrame(ImGuiIO& io);
  // Fills io.KeyMap with the key codes used here.
  static void mapKeys(ImGuiIO& io);

 private:
  struct Event {
    enum Kind { Move, Button, Wheel, Key, Char, Focus } kind;
    float x = 0, y = 0;
    int code = 0;
    bool down = false;
    char32_t ch = 0;
  };
  void push(Event e);

  mutable std::mutex mu_;
  std::deque<Event> events_;
  std::set<int> keysDown_;
};

}  // namespace ui
