// The toolkit's widgets in a real ImGui context with real fonts, without a display.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <thread>

#include "tests/ui/headless.h"
#include "ui/app_bar.h"
#include "ui/back_icon.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/editor.h"
#include "ui/label.h"
#include "ui/layout.h"
#include "ui/probe.h"

namespace ui {
namespace {

using testing::Headless;

Theme theme;

// A fixed-size box that records where it was painted.
struct Box {
  Size size;
  std::vector<Rect>* painted = nullptr;
  Dimensions operator()(const Context& g) const {
    Size s = g.constraints.constrain(size);
    if (!g.measuring && painted) painted->push_back({g.origin.x, g.origin.y, s.w, s.h});
    return {s};
  }
};

TEST(Clickable, ClicksAreQueuedUntilAskedAndHandedOutOnce) {
  Headless h;
  Clickable c("press");
  auto layout = [&](const Context& gtx) {
    Inset{10, 0, 0, 10}.layout(gtx.withConstraints(Constraints::loose(gtx.constraints.max)), [&](const Context& g) {
      return c.layout(g, Box{{100, 40}});
    });
  };
  h.frame(layout);
  EXPECT_EQ(c.lastRect(), (Rect{10, 10, 100, 40}));
  EXPECT_FALSE(c.clicked());

  // Two clicks before the page asks: two clicks, then none.
  h.queueClick(50, 30);
  h.settle(layout);
  h.queueClick(60, 20);
  h.settle(layout);
  EXPECT_EQ(c.pending(), 2);
  EXPECT_TRUE(c.clicked());
  EXPECT_TRUE(c.clicked());
  EXPECT_FALSE(c.clicked());

  // A click outside the target is not its click; a press inside released outside neither.
  h.queueClick(300, 300);
  h.settle(layout);
  h.input().mouseMove(50, 30);
  h.input().mouseButton(0, true);
  h.input().mouseMove(400, 400);
  h.input().mouseButton(0, false);
  h.settle(layout);
  EXPECT_FALSE(c.clicked());

  // A queued click asks for the next frame, since the page handles it there.
  h.queueClick(50, 30);
  h.frame(layout);  // pointer moves, button goes down
  h.host().takeFrameRequest();
  h.frame(layout);  // button comes up: the click
  EXPECT_TRUE(h.input().empty());
  EXPECT_TRUE(h.host().takeFrameRequest());
  EXPECT_TRUE(c.clicked());
}

TEST(Clickable, InjectedClicksCountLikeRealOnes) {
  Clickable c;
  c.click();
  c.click();
  c.click();
  int n = 0;
  while (c.clicked()) n++;
  EXPECT_EQ(n, 3);
}

TEST(Label, WrapsToTheRoomItGets) {
  Headless h;
  Label l = label(theme, 16, "The above information is only used to request Apple's servers.");
  Dimensions wide, narrow, oneLine;
  h.frame([&](const Context& gtx) {
    wide = l.layout(gtx.measure().withConstraints(Constraints::loose({2000, 2000})));
    narrow = l.layout(gtx.measure().withConstraints(Constraints::loose({150, 2000})));
  });
  int lineH = wide.size.h;
  EXPECT_GT(lineH, 10);
  EXPECT_GT(wide.size.w, 150);
  EXPECT_LE(narrow.size.w, 150);
  EXPECT_GE(narrow.size.h, 3 * lineH);
  EXPECT_EQ(narrow.size.h % lineH, 0);

  Label cut = l;
  cut.maxLines = 1;
  h.frame([&](const Context& gtx) {
    oneLine = cut.layout(gtx.measure().withConstraints(Constraints::loose({150, 2000})));
  });
  EXPECT_EQ(oneLine.size.h, lineH);
  EXPECT_LE(oneLine.size.w, 150);
  EXPECT_GT(oneLine.size.w, 100);

  // A minimum width stretches the label; centred text then sits in its middle.
  Label centred = label(theme, 16, "Got");
  centred.alignment = TextAlign::Middle;
  Dimensions d;
  h.frame([&](const Context& gtx) { d = centred.layout(gtx.withConstraints({{400, 0}, {400, 1000}})); });
  EXPECT_EQ(d.size.w, 400);
  ImDrawList* dl = ImGui::GetDrawData()->CmdLists[0];
  float minX = 1e9, maxX = -1e9;
  for (const auto& v : dl->VtxBuffer) {
    minX = std::min(minX, v.pos.x);
    maxX = std::max(maxX, v.pos.x);
  }
  EXPECT_NEAR((minX + maxX) / 2, 200, 3);
}

TEST(Label, EllipsisDrawsTheTruncatorOnOneLine) {
  Headless h({800, 600}, 1, {"5. Enter Chat and Key: "});
  std::string token(200, 'x');
  Label l = label(theme, 16, "8. Enter User Token: " + token);
  l.maxLines = 1;
  Label dots = label(theme, 16, "...");
  Dimensions full, cut, dotsD;
  h.frame([&](const Context& gtx) {
    Context loose = gtx.measure().withConstraints(Constraints::loose({300, 600}));
    Label whole = l;
    whole.maxLines = 0;
    full = whole.layout(gtx.measure().withConstraints(Constraints::loose({100000, 600})));
    cut = l.layout(loose);
    dotsD = dots.layout(loose);
  });
  EXPECT_GT(full.size.w, 1000);
  EXPECT_LE(cut.size.w, 300);
  EXPECT_GT(cut.size.w, 300 - 2 * dotsD.size.w);
}

TEST(Editor, TypedTextIsKeptAndMaskedWhenDrawn) {
  Headless h;
  Editor plain("email"), secret("password", '*');
  std::string secretHint = "Password";
  auto layout = [&](const Context& window) {
    Context gtx = window.withConstraints(Constraints::loose(window.constraints.max));
    Flex{Axis::Vertical}.layout(
        gtx, {
                 rigid([&](const Context& g) { return editor(theme, plain, "Email").layout(g); }),
                 rigid([&](const Context& g) {
                   return Spacer{0, 30}.layout(g);
                 }),
                 rigid([&](const Context& g) { return editor(theme, secret, secretHint).layout(g); }),
             });
  };
  h.frame(layout);
  Rect pr = plain.lastRect(), sr = secret.lastRect();
  EXPECT_EQ(pr.x, 0);
  EXPECT_EQ(sr.y, pr.h + 30);

  h.queueClick(float(pr.x + 2), float(pr.y + pr.h / 2));
  h.settle(layout);
  for (char32_t c : std::u32string(U"me@example.com")) h.input().character(c);
  h.settle(layout);
  EXPECT_EQ(plain.text(), "me@example.com");
  // BackSpace pressed and released in one batch still deletes one character.
  h.input().key(GLFW_KEY_BACKSPACE, true);
  h.input().key(GLFW_KEY_BACKSPACE, false);
  h.settle(layout);
  EXPECT_EQ(plain.text(), "me@example.co");

  h.queueClick(float(sr.x + 2), float(sr.y + sr.h / 2));
  h.settle(layout);
  for (char32_t c : std::u32string(U"pw1")) h.input().character(c);
  h.settle(layout);
  EXPECT_EQ(secret.text(), "pw1");
  EXPECT_EQ(plain.text(), "me@example.co");

  // Without a hint the masked field is as wide as its stars (plus the caret).
  secretHint = "";
  Label stars = label(theme, 16, "***"), clear = label(theme, 16, "pw1");
  Dimensions sd, cd;
  h.frame([&](const Context& gtx) {
    layout(gtx);
    sd = stars.layout(gtx.measure().withConstraints(Constraints::loose(gtx.constraints.max)));
    cd = clear.layout(gtx.measure().withConstraints(Constraints::loose(gtx.constraints.max)));
  });
  ASSERT_NE(sd.size.w, cd.size.w);
  EXPECT_NEAR(secret.lastRect().w, sd.size.w, 4);
}

TEST(Editor, SetTextFromAnotherThreadShowsOnTheNextFrame) {
  Headless h;
  Editor e("term");
  std::thread([&] { e.setText("hello"); }).join();
  EXPECT_EQ(e.text(), "hello");
  Dimensions empty, filled;
  Editor blank("blank");
  h.frame([&](const Context& gtx) {
    empty = editor(theme, blank, "").layout(gtx.measure().withConstraints(Constraints::loose({800, 600})));
    filled = editor(theme, e, "").layout(gtx.measure().withConstraints(Constraints::loose({800, 600})));
  });
  EXPECT_GT(filled.size.w, empty.size.w + 20);
}

// While a field has the keyboard, every frame drawn shows the whole text from its first
// character: the field is as wide as the text it draws in that very frame, and it never
// scrolls while the text fits. One character a frame and a burst of them in one frame.
TEST(Editor, TypedTextShowsFromItsFirstCharacterOnEveryFrame) {
  Headless h;
  Editor e("code");
  auto layout = [&](const Context& window) {
    Context gtx = window.withConstraints(Constraints::loose(window.constraints.max));
    Flex{Axis::Vertical, Spacing::End, Alignment::Middle}.layout(
        gtx, {
                 rigid([&](const Context& g) {
                   return Spacer{400, 0}.layout(g);
                 }),
                 rigid([&](const Context& g) { return editor(theme, e, "Code").layout(g); }),
             });
  };
  h.frame(layout);
  Rect r = e.lastRect();
  h.queueClick(float(r.x + 1), float(r.y + r.h / 2));
  h.settle(layout);
  auto textWidth = [&](const std::string& text) {
    Dimensions d;
    h.frame([&](const Context& gtx) {
      layout(gtx);
      d = label(theme, 16, text).layout(gtx.measure().withConstraints(Constraints::loose({4000, 100})));
    });
    return d.size.w;
  };
  for (const std::u32string& burst : {std::u32string(U"me@icloud.com"), std::u32string(U"000000")}) {
    std::string typed;
    for (size_t i = 0; i < burst.size();) {
      size_t n = burst.size() == 6 ? 1 : 3;  // the code one key a frame, the address three
      for (size_t k = 0; k < n && i < burst.size(); k++, i++) {
        h.input().character(burst[i]);
        typed += char(burst[i]);
      }
      h.frame(layout);
      ASSERT_EQ(e.text(), typed);
      ImGuiInputTextState* st = ImGui::GetInputTextState(ImGui::GetActiveID());
      ASSERT_NE(st, nullptr) << "the field lost the keyboard";
      EXPECT_EQ(st->ScrollX, 0) << typed;
      int drawnWidth = e.lastRect().w;
      EXPECT_GE(drawnWidth, textWidth(typed)) << typed;
    }
    // Select all and type over it: the next text starts empty.
    h.input().key(GLFW_KEY_LEFT_CONTROL, true);
    h.input().key(GLFW_KEY_A, true);
    h.input().key(GLFW_KEY_A, false);
    h.input().key(GLFW_KEY_LEFT_CONTROL, false);
    h.input().key(GLFW_KEY_BACKSPACE, true);
    h.input().key(GLFW_KEY_BACKSPACE, false);
    h.settle(layout);
    ASSERT_EQ(e.text(), "");
  }
}

// Three fields in a column: Tab and Shift+Tab move the keyboard in the order they are
// painted, wrapping around, and never type anything; a request gives the keyboard to the
// first field in the frame that asks.
TEST(Editor, TabAndShiftTabMoveTheKeyboardInPaintOrder) {
  Headless h;
  Editor a("a"), b("b"), c("c", '*');
  auto layout = [&](const Context& window) {
    Context gtx = window.withConstraints(Constraints::loose(window.constraints.max));
    Flex{Axis::Vertical}.layout(gtx, {
                                         rigid([&](const Context& g) { return editor(theme, a, "A").layout(g); }),
                                         rigid([&](const Context& g) { return editor(theme, b, "B").layout(g); }),
                                         rigid([&](const Context& g) { return editor(theme, c, "C").layout(g); }),
                                     });
  };
  a.setText("pre");
  h.frame(layout);
  EXPECT_EQ(h.host().focus().current(), nullptr);
  h.host().focus().request(nullptr);
  h.frame(layout);
  ASSERT_EQ(h.host().focus().current(), &a) << "the first field has the keyboard in the frame that asked";
  // Asked for (not reached by Tab), it shows the caret after its text, nothing selected.
  ImGuiInputTextState* st = ImGui::GetInputTextState(ImGui::GetActiveID());
  ASSERT_NE(st, nullptr);
  EXPECT_FALSE(st->HasSelection());
  EXPECT_EQ(st->GetCursorPos(), 3);

  auto press = [&](int key, bool shift) {
    if (shift) h.input().key(GLFW_KEY_LEFT_SHIFT, true);
    h.input().key(key, true);
    h.input().key(key, false);
    if (shift) h.input().key(GLFW_KEY_LEFT_SHIFT, false);
  };
  auto type = [&](const std::u32string& text) {
    for (char32_t ch : text) h.input().character(ch);
  };
  // "x", Tab, "y", Tab, "z", Tab (wraps to a), "1", Shift+Tab (wraps to c), Shift+Tab, "2"
  // as one burst of events, as a fast typist delivers them. A field that Tab reaches has its
  // text selected, so "1" and "2" replace "x" and "y".
  struct Step {
    std::u32string text;
    int key;
    bool shift;
  };
  const Step steps[] = {{U"x", GLFW_KEY_TAB, false}, {U"y", GLFW_KEY_TAB, false}, {U"z", GLFW_KEY_TAB, false},
                        {U"1", GLFW_KEY_TAB, true},  {U"", GLFW_KEY_TAB, true},   {U"2", 0, false}};
  for (const auto& st : steps) {
    type(st.text);
    if (st.key) press(st.key, st.shift);
  }
  h.settle(layout);
  EXPECT_EQ(a.text(), "1");
  EXPECT_EQ(b.text(), "2");
  EXPECT_EQ(c.text(), "z");
  EXPECT_EQ(h.host().focus().current(), &b);

  // A click on the background takes the keyboard away, and Tab and Shift+Tab go on from the
  // field that had it last (b).
  for (auto [shift, expected] : {std::pair{false, &c}, std::pair{true, &a}}) {
    h.host().focus().request(&b);
    h.settle(layout);
    h.queueClick(700, 500);
    h.settle(layout);
    ASSERT_EQ(h.host().focus().current(), nullptr);
    press(GLFW_KEY_TAB, shift);
    h.settle(layout);
    EXPECT_EQ(h.host().focus().current(), expected) << shift;
  }
  // With nothing to go on from (the field that had the keyboard last is no longer shown),
  // Tab takes it to the first and Shift+Tab to the last.
  auto withoutB = [&](const Context& window) {
    Context gtx = window.withConstraints(Constraints::loose(window.constraints.max));
    Flex{Axis::Vertical}.layout(gtx, {
                                         rigid([&](const Context& g) { return editor(theme, a, "A").layout(g); }),
                                         rigid([&](const Context& g) { return editor(theme, c, "C").layout(g); }),
                                     });
  };
  for (auto [shift, expected] : {std::pair{false, &a}, std::pair{true, &c}}) {
    h.host().focus().request(&b);
    h.settle(layout);
    h.queueClick(700, 500);
    h.settle(layout);
    h.frame(withoutB);
    h.frame(layout);
    ASSERT_EQ(h.host().focus().current(), nullptr);
    press(GLFW_KEY_TAB, shift);
    h.settle(layout);
    EXPECT_EQ(h.host().focus().current(), expected) << shift;
  }
  EXPECT_EQ(a.text() + b.text() + c.text(), "12z") << "Tab typed something";
}

// Return and Escape go to the page, not to ImGui's field, which would let go of the keyboard
// (Return) or let go of it and throw the typed text away (Escape): the field keeps the
// keyboard and its text, and what is typed after them goes on into it.
TEST(Editor, ReturnIsThePagesAndKeepsTheFieldAndItsText) {
  Headless h;
  Editor e("term");
  bool returned = false, escaped = false;
  auto layout = [&](const Context& window) {
    returned = returned || window.pressed(Key::Return);
    escaped = escaped || window.pressed(Key::Escape);
    editor(theme, e, "Term").layout(window.withConstraints(Constraints::loose(window.constraints.max)));
  };
  h.host().focus().request(&e);
  h.frame(layout);
  for (int key : {GLFW_KEY_ENTER, GLFW_KEY_KP_ENTER}) {
    SCOPED_TRACE(key);
    returned = false;
    for (char32_t ch : std::u32string(U"ab")) h.input().character(ch);
    h.input().key(key, true);
    h.input().key(key, false);
    h.settle(layout);
    EXPECT_TRUE(returned);
    EXPECT_EQ(h.host().focus().current(), &e);
  }
  EXPECT_EQ(e.text(), "abab");
  EXPECT_FALSE(escaped);
  h.input().key(GLFW_KEY_ESCAPE, true);
  h.input().key(GLFW_KEY_ESCAPE, false);
  for (char32_t ch : std::u32string(U"cd")) h.input().character(ch);
  h.settle(layout);
  EXPECT_TRUE(escaped);
  EXPECT_EQ(h.host().focus().current(), &e);
  EXPECT_EQ(e.text(), "ababcd");
}

// Ctrl+A, BackSpace and Return as a fast typist (or a busy machine) delivers them: Ctrl in
// one frame and all the rest in the next. The field is empty when Return reaches the page,
// whether Ctrl comes up before A or after it.
TEST(Editor, SelectAllAndBackSpaceEmptyTheFieldBeforeReturn) {
  Headless h;
  Editor e("term");
  bool returnedEmpty = false, returnedFull = false;
  auto layout = [&](const Context& window) {
    if (window.pressed(Key::Return)) (e.text().empty() ? returnedEmpty : returnedFull) = true;
    editor(theme, e, "Term").layout(window.withConstraints(Constraints::loose(window.constraints.max)));
  };
  const int ctrl = GLFW_KEY_LEFT_CONTROL, a = GLFW_KEY_A;
  for (bool ctrlUpFirst : {false, true}) {
    SCOPED_TRACE(ctrlUpFirst ? "Ctrl comes up before A" : "Ctrl comes up after A");
    e.setText("road");
    h.host().focus().request(&e);
    h.settle(layout);
    ASSERT_EQ(h.host().focus().current(), &e);
    returnedEmpty = returnedFull = false;
    h.input().key(ctrl, true);
    h.frame(layout);
    h.input().key(a, true);
    h.input().key(ctrlUpFirst ? ctrl : a, false);
    h.input().key(ctrlUpFirst ? a : ctrl, false);
    for (int key : {GLFW_KEY_BACKSPACE, GLFW_KEY_ENTER}) {
      h.input().key(key, true);
      h.input().key(key, false);
    }
    h.settle(layout);
    EXPECT_EQ(e.text(), "");
    EXPECT_TRUE(returnedEmpty);
    EXPECT_FALSE(returnedFull);
  }
}

TEST(Flex, SizesOfRigidAndFlexedChildren) {
  Headless h;
  std::vector<Rect> painted;
  Dimensions d;
  h.frame([&](const Context& gtx) {
    Context g = gtx.withConstraints({{0, 0}, {300, 100}});
    d = Flex{Axis::Horizontal}.layout(g, {
                                             rigid(Box{{50, 20}, &painted}),
                                             flexed(1, Box{{0, 10}, &painted}),
                                             flexed(3, Box{{0, 30}, &painted}),
                                             rigid(Box{{70, 40}, &painted}),
                                         });
  });
  // The rigid ones take 120; the flexed ones share 180 as 1:3.
  ASSERT_EQ(painted.size(), 4u);
  EXPECT_EQ(painted[0], (Rect{0, 0, 50, 20}));
  EXPECT_EQ(painted[1], (Rect{50, 0, 45, 10}));
  EXPECT_EQ(painted[2], (Rect{95, 0, 135, 30}));
  EXPECT_EQ(painted[3], (Rect{230, 0, 70, 40}));
  EXPECT_EQ(d.size, (Size{300, 40}));
}

TEST(Flex, SpacingAndAlignment) {
  Headless h;
  struct Case {
    Spacing spacing;
    Alignment alignment;
    std::vector<Point> want;
  };
  const std::vector<Case> cases = {
      {Spacing::End, Alignment::Start, {{0, 0}, {20, 0}}},      {Spacing::Start, Alignment::End, {{60, 100}, {80, 0}}},
      {Spacing::Sides, Alignment::Middle, {{30, 50}, {50, 0}}}, {Spacing::Between, Alignment::Start, {{0, 0}, {80, 0}}},
      {Spacing::Around, Alignment::Start, {{15, 0}, {65, 0}}},  {Spacing::Evenly, Alignment::Start, {{20, 0}, {60, 0}}},
  };
  for (const auto& c : cases) {
    std::vector<Rect> painted;
    h.frame([&](const Context& gtx) {
      Context g = gtx.withConstraints({{100, 0}, {100, 200}});
      Flex{Axis::Horizontal, c.spacing, c.alignment}.layout(g, {
                                                                   rigid(Box{{20, 0}, &painted}),
                                                                   rigid(Box{{20, 100}, &painted}),
                                                               });
    });
    ASSERT_EQ(painted.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
      EXPECT_EQ(painted[i].x, c.want[i].x) << int(c.spacing) << " child " << i;
      EXPECT_EQ(painted[i].y, c.want[i].y) << int(c.alignment) << " child " << i;
    }
  }
}

TEST(Flex, ColumnInInsetWithSpacers) {
  Headless h;
  std::vector<Rect> painted;
  Dimensions d;
  h.frame([&](const Context& gtx) {
    d = uniformInset(15).layout(gtx.withConstraints(Constraints::loose({400, 400})), [&](const Context& g) {
      return Flex{Axis::Vertical, Spacing::End, Alignment::Middle}.layout(g, {
                                                                                 rigid(Box{{100, 20}, &painted}),
                                                                                 rigid([](const Context& g) {
                                                                                   return Spacer{0, 30}.layout(g);
                                                                                 }),
                                                                                 rigid(Box{{60, 20}, &painted}),
                                                                             });
    });
  });
  EXPECT_EQ(d.size, (Size{130, 100}));
  ASSERT_EQ(painted.size(), 2u);
  EXPECT_EQ(painted[0], (Rect{15, 15, 100, 20}));
  EXPECT_EQ(painted[1], (Rect{35, 65, 60, 20}));
}

TEST(Flex, ScaledUnits) {
  Headless h({800, 600}, 2);
  Dimensions d;
  h.frame([&](const Context& gtx) {
    d = uniformInset(15).layout(gtx.withConstraints(Constraints::loose({800, 600})), [](const Context& g) {
      return Spacer{10, 30}.layout(g);
    });
  });
  EXPECT_EQ(d.size, (Size{80, 120}));
}

TEST(List, ScrollsAndPaintsOnlyVisibleRows) {
  Headless h;
  List list;
  std::vector<int> paintedRows;
  auto layout = [&](const Context& gtx) {
    paintedRows.clear();
    Context g = gtx.withConstraints(Constraints::exact({200, 100}));
    list.layout(g, 50, [&](const Context& rg, int i) {
      if (!rg.measuring) paintedRows.push_back(i);
      return Dimensions{{rg.constraints.min.w, 30}};
    });
  };
  h.frame(layout);
  EXPECT_EQ(paintedRows, (std::vector<int>{0, 1, 2, 3}));
  h.input().mouseMove(50, 50);
  h.input().wheel(0, -1);
  h.settle(layout);
  EXPECT_GT(list.scrollOffset(), 0);
  EXPECT_NE(paintedRows.front(), 0);
  // The offset never passes the end.
  for (int i = 0; i < 100; i++) h.input().wheel(0, -5);
  h.settle(layout);
  EXPECT_EQ(list.scrollOffset(), 50 * 30 - 100);
  EXPECT_EQ(paintedRows.back(), 49);
}

TEST(Card, ThreeShadowMeshesThenTheSurface) {
  Headless h;
  Card c = card(theme);
  auto layers = c.shadowLayers();
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].alpha, 16);
  EXPECT_EQ(layers[1].alpha, 32);
  EXPECT_EQ(layers[2].alpha, 48);

  Dimensions d;
  h.frame([&](const Context& gtx) {
    // The card is as large as its content, even under a minimum size.
    d = c.layout(gtx.offset({20, 20}), Box{{100, 50}});
  });
  EXPECT_EQ(d.size, (Size{100, 50}));
  // The draw list starts with the three layers, one mesh each: a centre and a ring at
  // the layer's alpha, then a ring at alpha 0; the white surface follows.
  ImDrawList* dl = ImGui::GetDrawData()->CmdLists[0];
  const int ring = 28, mesh = 1 + 2 * ring;
  ASSERT_GT(dl->VtxBuffer.Size, 3 * mesh);
  auto alpha = [&](int i) { return int(dl->VtxBuffer[i].col >> IM_COL32_A_SHIFT) & 0xff; };
  const int want[3] = {16, 32, 48};
  for (int layer = 0; layer < 3; layer++) {
    int base = layer * mesh;
    for (int k = 0; k <= ring; k++) EXPECT_EQ(alpha(base + k), want[layer]) << layer << " " << k;
    for (int k = 1 + ring; k < mesh; k++) EXPECT_EQ(alpha(base + k), 0) << layer << " " << k;
  }
  EXPECT_EQ(alpha(3 * mesh), 255);
  EXPECT_EQ(dl->VtxBuffer[3 * mesh].col & 0xffffff, 0xffffffu);
}

TEST(AppBar, FullWidthBarWithNavigationButtonAndIcon) {
  Headless h;
  auto icon = Icon::fromIconVG(backIconData());
  ASSERT_TRUE(icon);
  AppBar bar("back");
  bar.setNavigationIcon(&*icon);
  Dimensions d;
  auto layout = [&](const Context& gtx) {
    d = Flex{Axis::Vertical}.layout(gtx,
                                    {rigid([&](const Context& g) { return bar.layout(g, theme, "Apple Login"); })});
  };
  h.frame(layout);
  EXPECT_EQ(d.size.w, 800);
  Rect nav = bar.navigation().lastRect();
  EXPECT_EQ(nav, (Rect{0, 0, 56, 56}));
  // The icon is rasterised once, white (the contrast foreground), 24 dp.
  ASSERT_EQ(h.textures().live(), 1u);
  h.frame(layout);
  EXPECT_EQ(h.textures().live(), 1u);

  h.queueClick(28, 28);
  h.settle(layout);
  EXPECT_TRUE(bar.navigationClicked());
  EXPECT_FALSE(bar.navigationClicked());

  // Without an icon there is no button to click.
  AppBar plain;
  h.frame([&](const Context& gtx) { plain.layout(gtx, theme, "Account"); });
  h.queueClick(28, 28);
  h.settle([&](const Context& gtx) { plain.layout(gtx, theme, "Account"); });
  EXPECT_FALSE(plain.navigationClicked());
}

TEST(Button, StretchesToTheMinimumWithItsTextInset) {
  Headless h;
  Clickable c("got");
  Button b = button(theme, c, "Got");
  Dimensions natural, stretched;
  h.frame([&](const Context& gtx) {
    natural = b.layout(gtx.measure().withConstraints(Constraints::loose({800, 600})));
    stretched = b.layout(gtx.withConstraints({{300, 0}, {800, 600}}));
  });
  Label text = label(theme, 14, "Got");
  Dimensions t;
  h.frame([&](const Context& gtx) { t = text.layout(gtx.measure().withConstraints(Constraints::loose({800, 600}))); });
  EXPECT_EQ(natural.size.w, t.size.w + 24);
  EXPECT_EQ(natural.size.h, t.size.h + 20);
  EXPECT_EQ(stretched.size.w, 300);
  EXPECT_EQ(c.lastRect().w, 300);
}

TEST(Probe, NamedTargetsAreReportedWhenTheLayoutChanges) {
  Headless h;
  Clickable a("login"), unnamed;
  Editor e("email");
  int shift = 0;
  auto layout = [&](const Context& window) {
    Context gtx = window.withConstraints(Constraints::loose(window.constraints.max));
    Flex{Axis::Vertical}.layout(gtx, {
                                         rigid([&](const Context& g) {
                                           return Spacer{0, float(shift)}.layout(g);
                                         }),
                                         rigid([&](const Context& g) { return editor(theme, e, "Email").layout(g); }),
                                         rigid([&](const Context& g) {
                                           return a.layout(g, Box{{80, 30}});
                                         }),
                                         rigid([&](const Context& g) {
                                           return unnamed.layout(g, Box{{80, 30}});
                                         }),
                                     });
  };
  h.frame(layout);
  EXPECT_TRUE(h.host().probeChanged());
  ASSERT_EQ(h.host().probe().size(), 2u);
  EXPECT_EQ(h.host().probe()[0].name, "email");
  EXPECT_EQ(h.host().probe()[1].name, "login");
  int eh = e.lastRect().h;
  EXPECT_EQ(probeText(h.host().probe()),
            util::sprintf("probe widget=email x=0 y=0 w=%d h=%d\nprobe widget=login x=0 y=%d w=80 h=30\n",
                          e.lastRect().w, eh, eh));
  h.frame(layout);
  EXPECT_FALSE(h.host().probeChanged());
  shift = 10;
  h.frame(layout);
  EXPECT_TRUE(h.host().probeChanged());
  EXPECT_EQ(h.host().probe()[1].rect.y, eh + 10);
}

// The libraries are shared by every program; only programs linked with probe_on.cpp print.
TEST(Probe, AProgramLinkedWithoutTheProbeNeverPrintsIt) {
  EXPECT_FALSE(probeEnabled());
  Headless h;
  Clickable a("login");
  ::testing::internal::CaptureStderr();
  h.frame([&](const Context& gtx) { a.layout(gtx, Box{{80, 30}}); });
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(h.host().probeChanged());
  EXPECT_EQ(printed.find("probe "), std::string::npos) << printed;
}

TEST(Fonts, UserTextWithMissingGlyphsRebuildsTheAtlasBetweenFrames) {
  Headless h;
  Label l = label(theme, 16, "搜索");
  auto layout = [&](const Context& gtx) { l.layout(gtx); };
  h.frame(layout);
  ImFont* f = h.host().fonts().font(16).font;
  EXPECT_EQ(f->FindGlyphNoFallback(0x641c), nullptr);  // not among the texts handed in
  EXPECT_TRUE(h.host().fonts().needsRebuild());
  h.frame(layout);
  f = h.host().fonts().font(16).font;
  EXPECT_NE(f->FindGlyphNoFallback(0x641c), nullptr);
  EXPECT_FALSE(h.host().fonts().needsRebuild());
  // A code point that no font has does not rebuild again and again.
  l.text = "\xcd\xb8";  // U+0378, unassigned
  h.frame(layout);
  h.frame(layout);
  EXPECT_FALSE(h.host().fonts().needsRebuild());
}

// The window bakes its fonts on another thread while it opens and hands the atlas over.
TEST(Fonts, AnAtlasBakedOnAnotherThreadIsUsedAsItIs) {
  auto fonts = Fonts::load(util::NewOperatingSystem(), {"Requesting..."});
  ASSERT_TRUE(fonts) << fonts.error().text();
  std::unique_ptr<ImFontAtlas> atlas;
  bool built = false;
  std::thread([&] {
    atlas = std::make_unique<ImFontAtlas>();
    built = fonts->build(atlas.get(), 2).has_value();
  }).join();
  ASSERT_TRUE(built);
  ImFontAtlas* baked = atlas.get();
  testing::MemoryTextures textures;
  Host host(std::move(*fonts), &textures, std::move(atlas));
  int rebuilt = 0;
  host.setFontsRebuilt([&] { rebuilt++; });
  ASSERT_TRUE(host.prepareFonts(2));
  EXPECT_EQ(rebuilt, 0);
  EXPECT_EQ(ImGui::GetIO().Fonts, baked);
  EXPECT_NE(host.fonts().font(16).font->FindGlyphNoFallback('R'), nullptr);
  EXPECT_FLOAT_EQ(host.fonts().font(16).px, 2 * 16 * host.fonts().faces()[0].pixelHeightPerEm);
  // A window at another scale bakes them again, into the same atlas.
  ASSERT_TRUE(host.prepareFonts(1));
  EXPECT_EQ(rebuilt, 1);
  EXPECT_EQ(ImGui::GetIO().Fonts, baked);
  EXPECT_FLOAT_EQ(host.fonts().contentScale(), 1);
  EXPECT_NE(host.fonts().font(16).font->FindGlyphNoFallback('R'), nullptr);
}

// The window's first frame bakes only the texts of its first page; the frame after it
// bakes the rest, and the atlas is uploaded again.
TEST(Fonts, TheFirstFrameBakesItsOwnTextsAndTheNextFrameTheRest) {
  auto fonts = Fonts::load(util::NewOperatingSystem(), {"Requesting...", "Sign in"});
  ASSERT_TRUE(fonts) << fonts.error().text();
  fonts->holdAllBut({"Requesting..."});
  Headless h(std::move(*fonts));
  Label busy = label(theme, 16, "Requesting...");
  auto layout = [&](const Context& g) { busy.layout(g); };
  auto glyph = [&](char32_t c) { return h.host().fonts().font(16).font->FindGlyphNoFallback(ImWchar(c)); };

  h.frame(layout);
  EXPECT_NE(glyph('R'), nullptr);
  EXPECT_NE(glyph('.'), nullptr);
  EXPECT_EQ(glyph('S'), nullptr);   // a fixed text of another page
  EXPECT_EQ(glyph(0xe9), nullptr);  // Latin-1
  EXPECT_NE(glyph('?'), nullptr);   // what stands in for a glyph the atlas lacks
  EXPECT_TRUE(h.host().takeFrameRequest()) << "nothing asks for the frame that bakes the rest";
  EXPECT_TRUE(h.host().fonts().needsRebuild());

  int rebuilt = 0;
  h.host().setFontsRebuilt([&] { rebuilt++; });
  h.frame(layout);
  EXPECT_EQ(rebuilt, 1);
  for (char32_t c : {U'R', U'S', U'g', U'\u00e9', U'\ufffd'}) EXPECT_NE(glyph(c), nullptr) << unsigned(c);
  EXPECT_FALSE(h.host().fonts().needsRebuild());
  h.frame(layout);
  EXPECT_EQ(rebuilt, 1);
  EXPECT_FALSE(h.host().takeFrameRequest());
}

// Input still queued when the first frame ends does not keep the held glyphs back.
TEST(Fonts, TheHeldGlyphsAreReleasedWhileInputIsStillQueued) {
  auto fonts = Fonts::load(util::NewOperatingSystem(), {"Requesting...", "Sign in"});
  ASSERT_TRUE(fonts) << fonts.error().text();
  fonts->holdAllBut({"Requesting..."});
  Headless h(std::move(*fonts));
  Label busy = label(theme, 16, "Requesting...");
  h.queueClick(10, 10);
  h.frame([&](const Context& g) { busy.layout(g); });
  ASSERT_FALSE(h.input().empty()) << "the click should take more than one frame";
  EXPECT_TRUE(h.host().fonts().needsRebuild());
}

TEST(Context, ClipboardWritesHappenWhenTheFrameIsSubmitted) {
  Headless h;
  std::string written;
  h.host().setClipboardWriter([&](const std::string& t) { written = t; });
  h.frame([&](const Context& gtx) {
    gtx.measure().writeClipboard("not this");  // a measuring pass has no effects
    gtx.writeClipboard("5d0a9c1e:e84f1b26");
    EXPECT_EQ(written, "");
  });
  EXPECT_EQ(written, "5d0a9c1e:e84f1b26");
  written.clear();
  h.frame([](const Context&) {});
  EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace ui
