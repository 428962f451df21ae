// The text (OpenStep) form of property lists:
//   dictionary  { key = value; ... }       array  ( value, value, ... )
//   string      "quoted \"text\"" or bare [A-Za-z0-9_$+/:.-]+
//   data        <0fbd 7777>
//   GNUstep     <*I-12> <*R1.5> <*BY> <*BN> <*D2001-01-01 00:00:00 +0000>
// with // and /* */ comments. The reader, and PlistValue::toText, which writes an array or a
// dictionary in this form.
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ctime>

#include "pkg/plist/plist.h"
#include "pkg/plist/plist_format.h"
#include "pkg/util/string.h"

namespace plist {

namespace text {

namespace {

// ---- the reader ----

class TextParser {
 public:
  // The parser only views s; the text it was given must outlive it. maxValues bounds how many
  // times value() runs over the whole document.
  TextParser(std::string_view s, uint64_t maxValues) : s_(s), maxValues_(maxValues) {}

  // Skips a UTF-8 byte-order mark, then needs exactly one value with only white space or comments
  // around it. An input of nothing but comments fails as empty.
  util::Result<PlistValue> document() {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    skip();
    if (pos_ >= s_.size()) return failAt("empty property list");
    auto v = value(0);
    if (!v) return v;
    skip();
    if (pos_ < s_.size()) return failAt("unexpected text after the value");
    return v;
  }

 private:
  util::Result<PlistValue> failAt(const char* what) const {
    size_t line = 1, col = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n')
        ++line, col = 1;
      else
        ++col;
    }
    return util::fail(util::errorf("invalid text property list at line %d, column %d: %s", line, col, what));
  }

  void skip() {
    for (;;) {
      while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      if (s_.substr(pos_).starts_with("//")) {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (s_.substr(pos_).starts_with("/*")) {
        auto end = s_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? s_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  static bool bare(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '+' || c == '/' || c == ':' ||
           c == '.' || c == '-';
  }

  // The depth check comes before the count. Every call counts one value, and dictionary keys count
  // too, so {a = b;} uses three.
  util::Result<PlistValue> value(int depth) {
    if (depth > static_cast<int>(format::kMaxDepth)) return failAt("nested too deeply");
    if (++values_ > maxValues_) return util::fail(util::newError(format::kTooManyValues));
    skip();
    if (pos_ >= s_.size()) return failAt("unexpected end of input");
    char c = s_[pos_];
    if (c == '{') return dictionary(depth);
    if (c == '(') return array(depth);
    if (c == '<') return s_.substr(pos_).starts_with("<*") ? typed() : data();
    if (c == '"' || c == '\'') {
      auto s = quoted();
      if (!s) return util::fail(s.error());
      return PlistValue(std::move(*s));
    }
    // A bare word is always a string: "12" and "true" stay strings, not numbers or booleans.
    if (bare(c)) {
      size_t start = pos_;
      while (pos_ < s_.size() && bare(s_[pos_])) ++pos_;
      return PlistValue(std::string(s_.substr(start, pos_ - start)));
    }
    return failAt("unexpected character");
  }

  // Keys may be quoted or bare. A key that turns out to be an array or dictionary is parsed in
  // full before it is refused. Every entry, the last one too, must end with ";". A key that
  // appears twice keeps its last value: {a = 1; a = 2;} gives a = "2".
  util::Result<PlistValue> dictionary(int depth) {
    ++pos_;
    PlistValue::Dict d;
    for (;;) {
      skip();
      if (pos_ >= s_.size()) return failAt("unterminated dictionary");
      if (s_[pos_] == '}') {
        ++pos_;
        return PlistValue(std::move(d));
      }
      auto key = value(depth + 1);
      if (!key) return key;
      if (!key->string()) return failAt("dictionary key is not a string");
      skip();
      if (pos_ >= s_.size() || s_[pos_] != '=') return failAt("expected \"=\" after a dictionary key");
      ++pos_;
      auto v = value(depth + 1);
      if (!v) return v;
      skip();
      if (pos_ >= s_.size() || s_[pos_] != ';') return failAt("expected \";\" after a dictionary value");
      ++pos_;
      d.insert_or_assign(*key->string(), std::move(*v));
    }
  }

  // A comma may follow the last element, so "(1, 2,)" reads as two values and "()" as none. "(1
  // 2)" fails.
  util::Result<PlistValue> array(int depth) {
    ++pos_;
    PlistValue::Array a;
    for (;;) {
      skip();
      if (pos_ >= s_.size()) return failAt("unterminated array");
      if (s_[pos_] == ')') {
        ++pos_;
        return PlistValue(std::move(a));
      }
      auto v = value(depth + 1);
      if (!v) return v;
      a.push_back(std::move(*v));
      skip();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
      } else if (pos_ >= s_.size() || s_[pos_] != ')') {
        return failAt("expected \",\" or \")\" in an array");
      }
    }
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // White space may fall between the hex digits, but comments may not. high holds the first digit
  // of a pair until its second arrives: "<0f bd>" gives 0x0f 0xbd. "<>" gives empty data.
  util::Result<PlistValue> data() {
    ++pos_;
    PlistValue::Bytes b;
    int high = -1;
    for (;;) {
      if (pos_ >= s_.size()) return failAt("unterminated data");
      char c = s_[pos_];
      if (c == '>') break;
      ++pos_;
      if (std::isspace(static_cast<unsigned char>(c))) continue;
      int h = hexValue(c);
      if (h < 0) return failAt("invalid character in data");
      if (high < 0) {
        high = h;
      } else {
        b.push_back(static_cast<uint8_t>(high << 4 | h));
        high = -1;
      }
    }
    if (high >= 0) return failAt("data has an odd number of hexadecimal digits");
    ++pos_;
    return PlistValue(std::move(b));
  }

  // The body is everything from after the type letter up to the first ">", so "<*>" fails. On an
  // error, bad moves pos_ back to the type letter so that the error reports where the value
  // starts.
  util::Result<PlistValue> typed() {
    pos_ += 2;
    auto end = s_.find('>', pos_);
    if (end == std::string_view::npos || pos_ >= end) return failAt("unterminated typed value");
    char type = s_[pos_];
    std::string body(s_.substr(pos_ + 1, end - pos_ - 1));
    size_t at = pos_;
    pos_ = end + 1;
    auto bad = [&](const char* what) {
      pos_ = at;
      return failAt(what);
    };
    switch (type) {
      case 'I': {
        char* stop = nullptr;
        errno = 0;
        long long v = std::strtoll(body.c_str(), &stop, 10);
        // strtoll sets errno on overflow, and a non-NUL *stop means characters were left over.
        // Leading white space is accepted.
        if (body.empty() || *stop || errno) return bad("invalid integer");
        return PlistValue(static_cast<int64_t>(v));
      }
      case 'R': {
        char* stop = nullptr;
        // strtod also accepts forms such as "inf", "nan" and hexadecimal floats.
        double v = std::strtod(body.c_str(), &stop);
        if (body.empty() || *stop) return bad("invalid real");
        return PlistValue(v);
      }
      case 'B':
        if (body == "Y") return PlistValue(true);
        if (body == "N") return PlistValue(false);
        return bad("invalid boolean");
      // The date is "YYYY-MM-DD HH:MM:SS ±HHMM". sscanf does not count %n, so eight fields means a
      // full match, and n must reach the end of the body. For "2001-01-01 00:00:00 +0100", off is
      // 100, the offset is 3600, and the result is 978307200 - 3600 seconds.
      case 'D': {
        std::tm tm{};
        int off = 0;
        char sign = 0;
        int n = 0;
        if (std::sscanf(body.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %c%4d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &sign, &off, &n) != 8 ||
            static_cast<size_t>(n) != body.size() || (sign != '+' && sign != '-'))
          return bad("invalid date");
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        int64_t t = timegm(&tm);
        int64_t offset = (off / 100 * 3600 + off % 100 * 60) * (sign == '-' ? -1 : 1);
        return PlistValue(PlistValue::Date(std::chrono::seconds(t - offset)));
      }
      default:
        return bad("unknown typed value");
    }
  }

  // Either quote character may open the string, and the other one is then literal inside it. Bytes
  // are copied as they are, with no UTF-8 check.
  util::Result<std::string> quoted() {
    char quote = s_[pos_++];
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) {
        // failAt returns a value result, so its error is wrapped again for this string result.
        auto e = failAt("unterminated string");
        return util::fail(e.error());
      }
      char c = s_[pos_++];
      if (c == quote) break;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last byte falls through to the next loop pass, which reports an
      // unterminated string.
      if (pos_ >= s_.size()) continue;
      char e = s_[pos_++];
      switch (e) {
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        case 'U':
        case 'u': {
          uint32_t cp = 0;
          int digits = 0;
          while (digits < 4 && pos_ < s_.size() && hexValue(s_[pos_]) >= 0)
            cp = cp << 4 | hexValue(s_[pos_++]), ++digits;
          if (digits == 0) {
            auto err = failAt("invalid unicode escape");
            return util::fail(err.error());
          }
          // A high surrogate followed by an escaped low surrogate forms one code point.
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2).size() == 2 && s_[pos_] == '\\' &&
              (s_.substr(pos_ + 1, 1) == "U" || s_.substr(pos_ + 1, 1) == "u")) {
            size_t save = pos_;
            pos_ += 2;
            uint32_t low = 0;
            int d2 = 0;
            while (d2 < 4 && pos_ < s_.size() && hexValue(s_[pos_]) >= 0) low = low << 4 | hexValue(s_[pos_++]), ++d2;
            if (d2 == 4 && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = save;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          format::appendUtf8(out, cp);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            uint32_t v = e - '0';
            for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k)
              v = v * 8 + (s_[pos_++] - '0');
            // Up to three octal digits are read, and only the low byte is kept: "\777" gives 0xFF.
            // These bytes need not form valid UTF-8.
            out += static_cast<char>(v & 0xFF);
          } else {
            out += e;
          }
      }
    }
    return out;
  }

  std::string_view s_;
  size_t pos_ = 0;
  uint64_t maxValues_;
  // Counts calls to value() across the whole document, never per container.
  uint64_t values_ = 0;
};

// ---- the writer ----

std::string rfc3339(PlistValue::Date d) {
  // The count is read as microseconds. Negative remainders are moved down a second, so -1 µs gives
  // 1969-12-31T23:59:59.999999Z.
  auto us = d.time_since_epoch().count();
  int64_t sec = us / 1000000, frac = us % 1000000;
  if (frac < 0) frac += 1000000, sec -= 1;
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac) {
    // Adding 1000000 keeps the leading zeros once the leading "1" is dropped. frac 5000 gives
    // "005000", which is trimmed to ".005".
    std::string f = util::sprintf("%d", frac + 1000000).substr(1);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

// Escapes only quotes and backslashes. Newlines and control bytes are written raw.
std::string quoteText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

}  // namespace text

util::Result<PlistValue> parseTextPlist(std::string_view bytes, uint64_t maxValues) {
  return text::TextParser(bytes, maxValues).document();
}

// A string at the top level is returned bare and unquoted. Only strings inside an array or
// dictionary are quoted. Numbers, booleans, dates and data appear bare even there, so the text
// reader would read them back as strings.
std::string PlistValue::toText() const {
  switch (kind()) {
    case Kind::String:
      return *string();
    case Kind::Integer:
      return util::sprintf("%d", *integer());
    case Kind::Real: {
      char buf[64];
      // to_chars with no format writes the shortest text that reads back as the same double.
      auto r = std::to_chars(buf, buf + sizeof buf, *real());
      return std::string(buf, r.ptr);
    }
    case Kind::Bool:
      return *boolean() ? "true" : "false";
    case Kind::Date:
      return text::rfc3339(*date());
    case Kind::Uid:
      return util::sprintf("%d", *uid());
    case Kind::Data:
      // Lowercase hex with no angle brackets or spaces.
      return util::hexLower(data()->data(), data()->size());
    case Kind::Array: {
      std::string out = "(";
      bool first = true;
      for (const auto& e : *array()) {
        if (!first) out += ", ";
        first = false;
        out += e.kind() == Kind::String ? text::quoteText(*e.string()) : e.toText();
      }
      return out + ")";
    }
    case Kind::Dict: {
      std::string out = "{";
      for (const auto& [k, e] : *dict())
        out +=
            text::quoteText(k) + " = " + (e.kind() == Kind::String ? text::quoteText(*e.string()) : e.toText()) + "; ";
      // Drops the space after the last "; ", so {a: 1} gives {"a" = 1;}. An empty dictionary is
      // left at "{" and gives "{}".
      if (out.size() > 1) out.pop_back();
      return out + "}";
    }
  }
  // Reached only for a kind that the switch does not list.
  return "";
}

}  // namespace plist
