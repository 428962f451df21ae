// The XML property-list writer: one line after the declaration and DOCTYPE lines, dictionary
// keys in ascending byte order.
#include <charconv>
#include <cmath>
#include <ctime>

#include "pkg/plist/plist.h"

namespace plist {

namespace {

// Serializes a PlistValue tree as an XML property list: writeXMLPlist wraps the fixed header and
// the <plist> element around one recursive write, which picks the element for each kind, escapes
// string and key text through escape and encodes data through base64. The first failure (text XML
// cannot carry, a uid, nesting past 512 levels) stops the write and is returned, and the partly
// written text is dropped with it.
constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// Text as element content. Characters that XML 1.0 cannot carry are an error; a
// carriage return is written as a reference so that readers do not turn it into a line feed.
util::Status escape(std::string& out, std::string_view s) {
  // The whole string is checked before any byte is written, so bad UTF-8 adds nothing to out; a
  // control character found later leaves the characters before it already appended.
  if (!validUtf8(s)) return util::fail(util::newError("string is not valid UTF-8"));
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // Besides the carriage return handled above, tab and line feed are the only characters
        // below 0x20 that XML 1.0 allows, so 0x01, for example, ends the write with an error.
        if (u < 0x20 && c != '\t' && c != '\n')
          return util::fail(util::errorf("string holds the control character 0x%x, which XML cannot carry", u));
        out += c;
    }
  }
  return {};
}

void element(std::string& out, const char* name, std::string_view text) {
  out += '<';
  out += name;
  out += '>';
  out += text;
  out += "</";
  out += name;
  out += '>';
}

const char* base64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const PlistValue::Bytes& b) {
  std::string out;
  size_t i = 0;
  // Each full group of three bytes becomes four digits of six bits each, taken from the high end;
  // for the bytes 0x4d 0x61 0x6e, v is 0x4d616e and the digits are "TWFu".
  for (; i + 2 < b.size(); i += 3) {
    uint32_t v = b[i] << 16 | b[i + 1] << 8 | b[i + 2];
    for (int k = 3; k >= 0; --k) out += base64Digits[v >> (6 * k) & 63];
  }
  // One or two leftover bytes are encoded as if zero bytes followed, and each missing digit is
  // written as "="; a lone 0x4d gives "TQ==".
  if (i + 1 == b.size()) {
    uint32_t v = b[i] << 16;
    out += base64Digits[v >> 18 & 63];
    out += base64Digits[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == b.size()) {
    uint32_t v = b[i] << 16 | b[i + 1] << 8;
    out += base64Digits[v >> 18 & 63];
    out += base64Digits[v >> 12 & 63];
    out += base64Digits[v >> 6 & 63];
    out += '=';
  }
  return out;
}

util::Status write(std::string& out, const PlistValue& v, int depth) {
  // Depth counts the arrays and dictionaries around v, so the recursion stops with an error at 513
  // levels instead of growing the stack without bound.
  if (depth > 512) return util::fail(util::newError("value is nested too deeply"));
  using K = PlistValue::Kind;
  switch (v.kind()) {
    case K::String: {
      if (v.string()->empty()) {
        out += "<string></string>";
        return {};
      }
      out += "<string>";
      if (auto s = escape(out, *v.string()); !s) return s;
      out += "</string>";
      return {};
    }
    case K::Integer:
      element(out, "integer", util::sprintf("%d", *v.integer()));
      return {};
    case K::Uid:
      return util::fail(util::newError("a uid cannot be written in an XML property list"));
    case K::Real: {
      double d = *v.real();
      // NaN and the infinities have no decimal form, so they are written as words.
      if (std::isnan(d)) {
        element(out, "real", "nan");
      } else if (std::isinf(d)) {
        element(out, "real", d > 0 ? "+infinity" : "-infinity");
      } else {
        char buf[64];
        // std::to_chars without a format gives the shortest text that reads back to the same
        // double, so 0.1 becomes "0.1".
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        element(out, "real", std::string_view(buf, r.ptr - buf));
      }
      return {};
    }
    case K::Bool:
      out += *v.boolean() ? "<true/>" : "<false/>";
      return {};
    case K::Data:
      element(out, "data", base64(*v.data()));
      return {};
    case K::Date: {
      // Flooring drops any fraction of a second and rounds earlier dates downward, so -0.5 s after
      // the epoch is written as -1 s.
      auto sec = std::chrono::floor<std::chrono::seconds>(*v.date()).time_since_epoch().count();
      std::time_t t = static_cast<std::time_t>(sec);
      std::tm tm{};
      gmtime_r(&t, &tm);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
      element(out, "date", buf);
      return {};
    }
    case K::Array:
      out += "<array>";
      for (const auto& e : *v.array())
        if (auto s = write(out, e, depth + 1); !s) return s;
      out += "</array>";
      return {};
    case K::Dict:
      out += "<dict>";
      // std::map keeps its keys in ascending byte order.
      for (const auto& [k, e] : *v.dict()) {
        out += "<key>";
        if (auto s = escape(out, k); !s) return s;
        out += "</key>";
        // A failure inside the value is wrapped with its key, so an error deep in nested
        // dictionaries names every key on the path to it.
        if (auto s = write(out, e, depth + 1); !s) return util::fail(util::errorf("key %q: %w", k, s.error()));
      }
      out += "</dict>";
      return {};
  }
  // Reached only for a kind that none of the cases above handles.
  return util::fail(util::newError("value of unknown kind"));
}

}  // namespace

util::Result<std::string> writeXMLPlist(const PlistValue& value) {
  std::string out(kHeader);
  out += "<plist version=\"1.0\">";
  if (auto s = write(out, value, 0); !s) return util::fail(s.error());
  out += "</plist>";
  return out;
}

}  // namespace plist
