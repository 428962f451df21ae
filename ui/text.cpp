/*
 * Converts between UTF-8 and code points and breaks text into lines for labels. wrap breaks
 * greedily at spaces and around CJK characters, using widths from the caller's Advance function;
 * ellipsize cuts one line to fit with a truncator; layoutLines combines them for the line limit:
 * no limit, one flattened line, or wrapped lines whose overflow is folded into the last one.
 */
#include "ui/text.h"

namespace ui::text {
namespace {

bool isCjk(char32_t c) {
  return (c >= 0x2e80 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff00 && c <= 0xffef) ||
         (c >= 0x20000 && c <= 0x2fa1f);
}

// Punctuation that must not begin a line.
bool isClosing(char32_t c) {
  static const std::u32string_view closing = U"，。、；：？！）」』】》〉,.;:?!)]}";
  return closing.find(c) != std::u32string_view::npos;
}

bool isSpace(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; }

// Lines lose their trailing spaces, including U+3000, so spaces that hang past the width at a
// break do not end up in the line.
void trimEnd(std::u32string& s) {
  while (!s.empty() && isSpace(s.back())) s.pop_back();
}

}  // namespace

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // The lead byte gives the length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; any other lead byte is invalid.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xfffd);
      i++;
      continue;
    }
    // 0x7f >> n keeps the payload bits of the lead byte: 5 for two bytes, 4 for three, 3 for four.
    char32_t cp = n == 1 ? c : c & (0x7f >> n);
    bool ok = true;
    for (int k = 1; k < n; k++) {
      unsigned char cc = s[i + k];
      if ((cc >> 6) != 2) {
        ok = false;
        break;
      }
      cp = cp << 6 | (cc & 0x3f);
    }
    static const char32_t minFor[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms, values past U+10FFFF and surrogates become U+FFFD and only one byte is
    // consumed, so C0 80 yields two U+FFFD, one for each byte.
    if (!ok || cp < minFor[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      out.push_back(0xfffd);
      i++;
      continue;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Writes each code point in its shortest form without checking it.
std::string encodeUtf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xc0 | c >> 6);
      out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += char(0xe0 | c >> 12);
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    } else {
      out += char(0xf0 | c >> 18);
      out += char(0x80 | ((c >> 12) & 0x3f));
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    }
  }
  return out;
}

float width(std::u32string_view s, const Advance& advance) {
  float w = 0;
  for (char32_t c : s) w += advance(c);
  return w;
}

std::vector<std::u32string> wrap(std::u32string_view text, float maxWidth, const Advance& advance) {
  std::vector<std::u32string> lines;
  std::u32string line;
  float lineW = 0;
  size_t breakAt = std::u32string::npos;  // index in line after which a break is allowed

  auto emit = [&](std::u32string l) {
    trimEnd(l);
    lines.push_back(std::move(l));
  };

  for (size_t i = 0; i < text.size(); i++) {
    char32_t c = text[i];
    if (c == '\n') {
      emit(std::move(line));
      line.clear();
      lineW = 0;
      breakAt = std::u32string::npos;
      continue;
    }
    if (c == '\r') continue;
    // A break before a CJK character (unless it is closing punctuation).
    if (!line.empty() && ((isCjk(c) && !isClosing(c)) || (isCjk(line.back()) && !isSpace(c) && !isClosing(c))))
      breakAt = line.size();
    float a = advance(c);
    // A space never causes a wrap: it stays at the line end and emit trims it. The loop repeats
    // because the carried-over part plus c may still be too wide; the part then has no break point
    // and goes out as a line of its own. An empty line stops the loop, so a character wider than
    // maxWidth still gets a line.
    while (!isSpace(c) && lineW + a > maxWidth && !line.empty()) {
      std::u32string rest;
      // With no break point the whole line is emitted and c starts the next one, breaking inside
      // the word.
      if (breakAt != std::u32string::npos && breakAt > 0) {
        rest = line.substr(breakAt);
        line.resize(breakAt);
      }
      emit(std::move(line));
      // Leading spaces of the carried-over part are dropped.
      size_t k = 0;
      while (k < rest.size() && isSpace(rest[k])) k++;
      line = rest.substr(k);
      lineW = width(line, advance);
      breakAt = std::u32string::npos;
    }
    line.push_back(c);
    lineW += a;
    if (isSpace(c)) breakAt = line.size();
  }
  // The last line is always emitted, so empty text gives one empty line.
  emit(std::move(line));
  return lines;
}

std::u32string ellipsize(std::u32string_view line, float maxWidth, std::u32string_view truncator,
                         const Advance& advance) {
  if (width(line, advance) <= maxWidth) return std::u32string(line);
  // When the truncator alone is wider than maxWidth, room is negative and only the truncator
  // remains.
  float room = maxWidth - width(truncator, advance);
  float w = 0;
  size_t n = 0;
  while (n < line.size() && w + advance(line[n]) <= room) w += advance(line[n++]);
  std::u32string out(line.substr(0, n));
  out += truncator;
  return out;
}

std::vector<std::u32string> layoutLines(std::u32string_view text, float maxWidth, int maxLines,
                                        std::u32string_view truncator, const Advance& advance) {
  if (maxLines <= 0) return wrap(text, maxWidth, advance);
  if (maxLines == 1) {
    // One line: line feeds count as spaces and the line is cut where it overflows.
    std::u32string flat(text);
    for (auto& c : flat)
      if (c == '\n' || c == '\r') c = ' ';
    return {ellipsize(flat, maxWidth, truncator, advance)};
  }
  auto lines = wrap(text, maxWidth, advance);
  if (int(lines.size()) <= maxLines) return lines;
  // Lines past the limit are joined to the last allowed line with single spaces, to be cut there.
  std::u32string last = lines[maxLines - 1];
  for (size_t i = maxLines; i < lines.size(); i++) last += U" " + lines[i];
  lines.resize(maxLines);
  // The joined rest is longer than the room, so it always ends with the truncator.
  lines.back() = ellipsize(last, maxWidth, truncator, advance);
  // If the joined text fits after all, ellipsize returns it unchanged, so the truncator is
  // appended to still mark the cut.
  if (lines.back() == last) lines.back() += truncator;
  return lines;
}

}  // namespace ui::text
