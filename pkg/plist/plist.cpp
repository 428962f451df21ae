// The value class and parsePlist, which hands the bytes to the reader of their form. Each form's
// reader and writer are in its own file: plist_binary.cpp, plist_xml.cpp and plist_text.cpp
// (which also holds PlistValue::toText).
#include "pkg/plist/plist.h"

#include <cctype>
#include <climits>

#include "pkg/plist/plist_binary.h"
#include "pkg/plist/plist_xml.h"

namespace plist {

const char* PlistValue::kindName(Kind k) {
  switch (k) {
    case Kind::String:
      return "string";
    case Kind::Integer:
      return "integer";
    case Kind::Real:
      return "real";
    case Kind::Bool:
      return "boolean";
    case Kind::Data:
      return "data";
    case Kind::Date:
      return "date";
    case Kind::Array:
      return "array";
    case Kind::Dict:
      return "dictionary";
    case Kind::Uid:
      return "uid";
  }
  return "unknown";
}

std::optional<int64_t> PlistValue::integer() const {
  if (auto* p = std::get_if<int64_t>(&v_)) return *p;
  return std::nullopt;
}
std::optional<double> PlistValue::real() const {
  if (auto* p = std::get_if<double>(&v_)) return *p;
  return std::nullopt;
}
std::optional<bool> PlistValue::boolean() const {
  if (auto* p = std::get_if<bool>(&v_)) return *p;
  return std::nullopt;
}
std::optional<PlistValue::Date> PlistValue::date() const {
  if (auto* p = std::get_if<Date>(&v_)) return *p;
  return std::nullopt;
}
std::optional<uint64_t> PlistValue::uid() const {
  if (auto* p = std::get_if<Uid>(&v_)) return p->value;
  return std::nullopt;
}

const PlistValue* PlistValue::find(std::string_view key) const {
  auto* d = dict();
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

bool validUtf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0)
      len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      len = 4, cp = c & 0x07;
    else
      return false;
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

util::Result<PlistValue> parsePlist(std::string_view bytes, uint64_t maxValues) {
  if (bytes.size() > UINT32_MAX) return util::fail(util::newError("property list is too large"));
  if (bytes.starts_with("bplist")) return binary::parse(bytes, maxValues);
  size_t i = 0;
  if (bytes.starts_with("\xEF\xBB\xBF")) i = 3;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
  if (i >= bytes.size() || bytes[i] != '<' || (i + 1 < bytes.size() && bytes[i + 1] == '*'))
    return parseTextPlist(bytes, maxValues);
  // A text-form data value "<0fbd 77>" also starts with "<"; an XML document does not
  // continue with hexadecimal digits and white space up to the first ">".
  size_t j = i + 1;
  while (j < bytes.size() &&
         (std::isxdigit(static_cast<unsigned char>(bytes[j])) || std::isspace(static_cast<unsigned char>(bytes[j]))))
    ++j;
  if (j < bytes.size() && bytes[j] == '>') return parseTextPlist(bytes, maxValues);
  // White space before the document is left out (an XML declaration must come first);
  // a byte-order mark is not: the XML reader refuses a document that starts with one, as
  // libplist 2.2 refuses it (plist_xml.h).
  return xml::parse(bytes.starts_with("\xEF\xBB\xBF") ? bytes : bytes.substr(i), maxValues);
}

}  // namespace plist
