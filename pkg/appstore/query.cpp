/*
 * Percent-encodes keys and values byte by byte and joins a map's pairs into an HTML-form query
 * string. encodeQuery runs each key and value through formEscape, so an "=" or "&" inside them
 * cannot split a pair.
 */
#include "pkg/appstore/query.h"

namespace appstore {

namespace {
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
}  // namespace

std::string formEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble first, then low: the byte 0xC3 gives "%C3", and "=" (0x3D) gives "%3D".
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::string encodeQuery(const std::map<std::string, std::string>& params) {
  // std::map orders std::string keys by their bytes, compared as unsigned values.
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    out += formEscape(key);
    out += '=';
    out += formEscape(value);
  }
  return out;
}

}  // namespace appstore
