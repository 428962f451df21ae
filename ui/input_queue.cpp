#include "ui/input_queue.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

namespace ui {
namespace {

// Keys whose presses ImGui acts on by themselves (editing and navigation keys), and the
// keypad's Enter, which types no character either.
bool isCommandKey(int key) {
  return key == GLFW_KEY_KP_ENTER || (key >= GLFW_KEY_ESCAPE && !(key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_EQUAL));
}

// Keys that move the keyboard to another field or act for a page: each press has a frame of
// its own, so that what was typed before it is in its field first and what is typed after it
// reaches the field it leads to.
bool isPageKey(int key) {
  return key == GLFW_KEY_TAB || key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER || key == GLFW_KEY_ESCAPE;
}

// Ctrl, Shift, Alt and Super: ImGui reads them once a frame, as held when the frame's input
// is in, for every key pressed in that frame.
bool isModifierKey(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

}  // namespace

void InputQueue::push(Event e) {
  std::lock_guard lock(mu_);
  events_.push_back(e);
}

void InputQueue::mouseMove(float x, float y) { push({Event::Move, x, y}); }
void InputQueue::mouseButton(int button, bool down) {
  if (button < 0 || button >= 5) return;
  push({Event::Button, 0, 0, button, down});
}
void InputQueue::wheel(float dx, float dy) { push({Event::Wheel, dx, dy}); }
void InputQueue::key(int key, bool down) {
  if (key < 0 || key >= 512) return;
  push({Event::Key, 0, 0, key, down});
}
void InputQueue::character(char32_t c) {
  if (c == 0 || c > 0xffff) return;  // the atlas holds 16-bit code points only
  push({Event::Char, 0, 0, 0, false, c});
}
void InputQueue::focus(bool focused) { push({Event::Focus, 0, 0, 0, focused}); }

bool InputQueue::empty() const {
  std::lock_guard lock(mu_);
  return events_.empty();
}

void InputQueue::mapKeys(ImGuiIO& io) {
  // Tab, Return, the keypad's Enter and Escape stay unmapped: the toolkit moves the focus and
  // the pages act on Return and Escape, while ImGui would leave a field on Return and let go
  // of the keyboard (throwing the typed text away) on Escape.
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
  io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
  io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
  io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
  io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
  io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
  io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

int InputQueue::applyFrame(ImGuiIO& io) {
  std::lock_guard lock(mu_);
  unsigned buttonsChanged = 0;
  std::set<int> keysChanged;
  bool commandKeyChanged = false, charsTyped = false, keyPressed = false;
  int applied = 0;
  while (!events_.empty()) {
    const Event& e = events_.front();
    switch (e.kind) {
      case Event::Move:
        // A press lands where the pointer was before it.
        if (buttonsChanged) goto done;
        io.MousePos = ImVec2(e.x, e.y);
        break;
      case Event::Button:
        if (buttonsChanged & (1u << e.code)) goto done;
        io.MouseDown[e.code] = e.down;
        buttonsChanged |= 1u << e.code;
        break;
      case Event::Wheel:
        if (buttonsChanged) goto done;
        io.MouseWheelH += e.x;
        io.MouseWheel += e.y;
        break;
      case Event::Key: {
        bool pageKey = e.down && isPageKey(e.code);
        // A modifier that changes after a key went down waits for the next frame: the key
        // keeps the modifiers it was pressed with.
        if (keysChanged.count(e.code) || (isCommandKey(e.code) && charsTyped) || (pageKey && applied > 0) ||
            (isModifierKey(e.code) && keyPressed))
          goto done;
        io.KeysDown[e.code] = e.down;
        if (e.down)
          keysDown_.insert(e.code);
        else
          keysDown_.erase(e.code);
        keysChanged.insert(e.code);
        keyPressed = keyPressed || (e.down && !isModifierKey(e.code));
        commandKeyChanged = commandKeyChanged || isCommandKey(e.code);
        if (pageKey) {
          events_.pop_front();
          applied++;
          goto done;
        }
        break;
      }
      case Event::Char:
        if (commandKeyChanged) goto done;
        io.AddInputCharacter(unsigned(e.ch));
        charsTyped = true;
        break;
      case Event::Focus:
        io.AddFocusEvent(e.down);
        if (!e.down) {
          for (int k : keysDown_) io.KeysDown[k] = false;
          keysDown_.clear();
        }
        break;
    }
    events_.pop_front();
    applied++;
  }
done:
  auto held = [&](int a, int b) { return keysDown_.count(a) || keysDown_.count(b); };
  io.KeyCtrl = held(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
  io.KeyShift = held(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
  io.KeyAlt = held(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
  io.KeySuper = held(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER);
  return applied;
}

}  // namespace ui
