#include "ui/input_queue.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <vector>

namespace ui {
namespace {

class InputQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    io_ = &ImGui::GetIO();
  }
  void TearDown() override { ImGui::DestroyContext(ctx_); }
  // Applies one frame and returns what ImGui received as characters.
  std::u32string frame() {
    io_->InputQueueCharacters.resize(0);
    q_.applyFrame(*io_);
    std::u32string chars;
    for (auto c : io_->InputQueueCharacters) chars += char32_t(c);
    return chars;
  }
  ImGuiContext* ctx_;
  ImGuiIO* io_;
  InputQueue q_;
};

TEST_F(InputQueueTest, PressAndReleaseOfOneBatchGoToTwoFrames) {
  q_.mouseMove(10, 20);
  q_.mouseButton(0, true);
  q_.mouseButton(0, false);
  frame();
  EXPECT_EQ(io_->MousePos.x, 10);
  EXPECT_TRUE(io_->MouseDown[0]);
  EXPECT_FALSE(q_.empty());
  frame();
  EXPECT_FALSE(io_->MouseDown[0]);
  EXPECT_TRUE(q_.empty());
}

TEST_F(InputQueueTest, AMoveAfterAPressWaitsForTheNextFrame) {
  q_.mouseMove(1, 1);
  q_.mouseButton(0, true);
  q_.mouseMove(50, 50);
  frame();
  EXPECT_EQ(io_->MousePos.x, 1);
  frame();
  EXPECT_EQ(io_->MousePos.x, 50);
}

TEST_F(InputQueueTest, KeysAndCharactersKeepTheirOrder) {
  // "a", BackSpace pressed and released, "b": ImGui takes a frame's characters before
  // its keys, so BackSpace must not share a frame with a character on either side.
  q_.key(GLFW_KEY_A, true);
  q_.character(U'a');
  q_.key(GLFW_KEY_A, false);
  q_.key(GLFW_KEY_BACKSPACE, true);
  q_.key(GLFW_KEY_BACKSPACE, false);
  q_.character(U'b');
  EXPECT_EQ(frame(), U"a");
  EXPECT_FALSE(io_->KeysDown[GLFW_KEY_BACKSPACE]);
  EXPECT_EQ(frame(), U"");
  EXPECT_TRUE(io_->KeysDown[GLFW_KEY_BACKSPACE]);
  EXPECT_EQ(frame(), U"");
  EXPECT_FALSE(io_->KeysDown[GLFW_KEY_BACKSPACE]);
  EXPECT_EQ(frame(), U"b");
  EXPECT_TRUE(q_.empty());
}

TEST_F(InputQueueTest, TabReturnAndEscapeHaveAFrameOfTheirOwn) {
  // "a", Tab, "b", Shift+Tab, keypad Enter, Escape as one batch: what was typed before a key
  // is in its field first, and what follows it reaches the field it leads to.
  q_.character(U'a');
  q_.key(GLFW_KEY_TAB, true);
  q_.key(GLFW_KEY_TAB, false);
  q_.character(U'b');
  q_.key(GLFW_KEY_LEFT_SHIFT, true);
  q_.key(GLFW_KEY_TAB, true);
  q_.key(GLFW_KEY_TAB, false);
  q_.key(GLFW_KEY_LEFT_SHIFT, false);
  q_.key(GLFW_KEY_KP_ENTER, true);
  q_.key(GLFW_KEY_ESCAPE, true);
  struct Frame {
    std::u32string chars;
    std::vector<int> down;
  };
  const Frame expected[] = {
      {U"a", {}},
      {U"", {GLFW_KEY_TAB}},
      {U"", {}},  // Tab's release, an editing key, keeps "b" from this frame
      {U"b", {}},
      {U"", {GLFW_KEY_LEFT_SHIFT}},
      {U"", {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_TAB}},
      {U"", {}},  // both released
      {U"", {GLFW_KEY_KP_ENTER}},
      {U"", {GLFW_KEY_KP_ENTER, GLFW_KEY_ESCAPE}},
  };
  for (size_t i = 0; i < std::size(expected); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frame(), expected[i].chars);
    std::vector<int> down;
    for (int k : {GLFW_KEY_TAB, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_KP_ENTER, GLFW_KEY_ESCAPE})
      if (io_->KeysDown[k]) down.push_back(k);
    std::sort(down.begin(), down.end());
    auto want = expected[i].down;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(down, want);
  }
  EXPECT_TRUE(q_.empty());
}

TEST_F(InputQueueTest, AKeyPressSeesTheModifiersHeldWhenItWentDown) {
  // Ctrl and A in the orders in which they reach the window, in one batch or in two with a
  // frame between them: the frame in which A goes down holds Ctrl exactly when Ctrl was held
  // as A went down, whichever of the two comes up first.
  using Events = std::vector<std::pair<int, bool>>;
  struct Case {
    const char* name;
    std::vector<Events> batches;
    bool ctrlWithA;
  };
  const int ctrl = GLFW_KEY_LEFT_CONTROL, a = GLFW_KEY_A;
  const Case cases[] = {
      {"Ctrl comes up after A", {{{ctrl, true}, {a, true}, {a, false}, {ctrl, false}}}, true},
      {"Ctrl comes up before A", {{{ctrl, true}, {a, true}, {ctrl, false}, {a, false}}}, true},
      {"Ctrl held a frame before the rest", {{{ctrl, true}}, {{a, true}, {ctrl, false}, {a, false}}}, true},
      {"Ctrl goes down after A", {{{a, true}, {ctrl, true}, {a, false}, {ctrl, false}}}, false},
      {"Ctrl goes down after A, held a frame", {{{a, true}}, {{a, false}, {ctrl, true}}, {{ctrl, false}}}, false},
      {"Ctrl pressed and released before A", {{{ctrl, true}, {ctrl, false}, {a, true}, {a, false}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pressedIn = 0;
    bool ctrlWithA = false;
    auto step = [&] {
      bool wasDown = io_->KeysDown[a];
      frame();
      if (!wasDown && io_->KeysDown[a]) {
        pressedIn++;
        ctrlWithA = io_->KeyCtrl;
      }
    };
    for (const auto& batch : c.batches) {
      for (auto [key, down] : batch) q_.key(key, down);
      step();
    }
    for (int frames = 0; !q_.empty() && frames < 10; frames++) step();
    EXPECT_TRUE(q_.empty());
    EXPECT_EQ(pressedIn, 1);
    EXPECT_EQ(ctrlWithA, c.ctrlWithA);
    EXPECT_FALSE(io_->KeyCtrl);
    EXPECT_FALSE(io_->KeysDown[a]);
  }
}

TEST_F(InputQueueTest, TypedTextFlowsInOneFrame) {
  for (char32_t c : std::u32string(U"hello")) q_.character(c);
  EXPECT_EQ(frame(), U"hello");
}

TEST_F(InputQueueTest, ModifiersFollowTheKeys) {
  q_.key(GLFW_KEY_LEFT_CONTROL, true);
  q_.key(GLFW_KEY_V, true);
  frame();
  EXPECT_TRUE(io_->KeyCtrl);
  EXPECT_TRUE(io_->KeysDown[GLFW_KEY_V]);
  q_.key(GLFW_KEY_LEFT_CONTROL, false);
  frame();
  EXPECT_FALSE(io_->KeyCtrl);
  // Losing focus releases what is held.
  q_.focus(false);
  frame();
  EXPECT_FALSE(io_->KeysDown[GLFW_KEY_V]);
}

}  // namespace
}  // namespace ui
