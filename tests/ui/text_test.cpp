/*
 * Tests the UTF-8 codec and the width-driven wrapping, ellipsizing and line-limiting in ui::text.
 * Every case measures with the fixed advance function below, so each expected break or cut can be
 * worked out by hand.
 */
#include "ui/text.h"

#include <gtest/gtest.h>

namespace ui::text {
namespace {

// Every code point 10 px wide, CJK ones 20 px.
float adv(char32_t c) { return c >= 0x2e80 ? 20 : 10; }

// Decodes, wraps and re-encodes each line, so the cases can be written and compared as UTF-8.
std::vector<std::string> lines(std::string_view s, float w) {
  std::vector<std::string> out;
  for (const auto& l : wrap(decodeUtf8(s), w, adv)) out.push_back(encodeUtf8(l));
  return out;
}

TEST(Text, Utf8RoundTripAndMalformedBytes) {
  std::string s = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
  EXPECT_EQ(decodeUtf8(s), (std::u32string{U'a', 0xe9, 0x4e2d, 0x1f600}));
  EXPECT_EQ(encodeUtf8(decodeUtf8(s)), s);
  EXPECT_EQ(decodeUtf8("\xff"
                       "a\xe4\xb8"),
            (std::u32string{0xfffd, U'a', 0xfffd, 0xfffd}));
  EXPECT_EQ(decodeUtf8("\xc0\xaf"), (std::u32string{0xfffd, 0xfffd}));  // overlong
}

// With 10 px per character, "two words" is 90 px: it fits at width 90 but breaks at 50. A line
// exactly as wide as the limit therefore stays whole.
TEST(Text, WrapCases) {
  struct Case {
    std::string text;
    float width;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", 100, {""}},
      {"short", 100, {"short"}},
      {"two words", 50, {"two", "words"}},
      {"two words", 90, {"two words"}},
      {"a b c d", 30, {"a b", "c d"}},
      {"spaces   at end", 60, {"spaces", "at end"}},
      {"abcdefghij", 40, {"abcd", "efgh", "ij"}},  // a word wider than the line is cut
      {"line\nbreak", 100, {"line", "break"}},
      {"end\n", 100, {"end", ""}},
      {"中文字符", 40, {"中文", "字符"}},      // breaks between CJK characters
      {"中文。字", 40, {"中", "文。", "字"}},  // closing punctuation stays on its line
      {"ab 中文", 60, {"ab 中", "文"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(c.text, c.width), c.want) << c.text << " @" << c.width;
}

TEST(Text, WrappedLinesNeverExceedTheWidth) {
  std::u32string t =
      decodeUtf8("The Keychain Passphrase is different from the Apple ID password 一般是当前设备的登录密码。");
  for (float w : {25.0f, 45.0f, 77.0f, 130.0f})
    for (const auto& l : wrap(t, w, adv)) EXPECT_LE(width(l, adv), w) << encodeUtf8(l);
}

// "..." costs 30 px. "abcdefg" at 60 leaves 30 px, so three characters fit. At 35 only 5 px
// remain, so just the truncator is left. "中文中文" at 70 leaves 40 px, so two 20 px characters fit.
TEST(Text, EllipsizeCases) {
  struct Case {
    std::string text;
    float width;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"fits", 40, "fits"},      {"abcdef", 60, "abcdef"},
      {"abcdefg", 60, "abc..."}, {"abcdefg", 35, "..."},  // only the truncator fits
      {"abcdefg", 10, "..."},    {"中文中文", 70, "中文..."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encodeUtf8(ellipsize(decodeUtf8(c.text), c.width, U"...", adv)), c.want) << c.text;
}

// "5. Ente..." is 7 characters (70 px) plus the 30 px truncator, exactly 100. Forced to one line,
// the newline becomes a space. A limit of 0 still yields one line.
TEST(Text, LayoutLinesLimitsTheLineCount) {
  auto one = layoutLines(decodeUtf8("5. Enter Chat and Key: 5d0a9c1e"), 100, 1, U"...", adv);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(encodeUtf8(one[0]), "5. Ente...");
  auto flat = layoutLines(decodeUtf8("a\nb"), 100, 1, U"...", adv);
  EXPECT_EQ(encodeUtf8(flat.at(0)), "a b");
  auto two = layoutLines(decodeUtf8("one two three four"), 60, 2, U"...", adv);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(encodeUtf8(two[0]), "one");
  EXPECT_EQ(encodeUtf8(two[1]), "two...");
  EXPECT_EQ(layoutLines(decodeUtf8("a b c"), 100, 0, U"...", adv).size(), 1u);
}

}  // namespace
}  // namespace ui::text
