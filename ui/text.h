// Line breaking and truncation of label texts, independent of the font engine:
// widths come from a function giving the advance of one code point in pixels.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ui::text {

using Advance = std::function<float(char32_t)>;

// Decodes UTF-8; malformed bytes become U+FFFD.
std::u32string decodeUtf8(std::string_view s);
std::string encodeUtf8(std::u32string_view s);

float width(std::u32string_view s, const Advance& advance);

// Breaks text into lines no wider than maxWidth: at line feeds, after spaces, and
// around CJK characters; a word wider than a line is cut where it overflows.
// Spaces at the end of a line are dropped. An empty text gives one empty line.
std::vector<std::u32string> wrap(std::u32string_view text, float maxWidth, const Advance& advance);

// The text itself when it fits, else its longest prefix that fits followed by truncator
// (the truncator alone when no prefix fits).
std::u32string ellipsize(std::u32string_view line, float maxWidth, std::u32string_view truncator,
                         const Advance& advance);

// Wraps, then keeps at most maxLines lines (0: no limit); the last kept line carries the
// truncator when text was left out.
std::vector<std::u32string> layoutLines(std::u32string_view text, float maxWidth, int maxLines,
                                        std::u32string_view truncator, const Advance& advance);

}  // namespace ui::text
