#include "ui/input_queue.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <vector>

namespace app::ui {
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
}  // namespace app::ui
