/*
 * Turns property lists in binary, XML or text form into owned PlistValue trees, and renders those
 * trees back as text. parsePlist looks at the leading bytes to choose a form. Binary and XML input
 * go to libplist. Text input, and input that opens with a text-form data value, goes to
 * parseTextPlist. fromNode walks the libplist tree recursively and copies each node into a
 * PlistValue, after which the guard frees the tree. toText prints scalars directly and nests
 * arrays and dictionaries, quoting strings only inside containers.
 */
#include "pkg/http/plist.h"

#include <plist/plist.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace http {

namespace {

// Seconds between the Unix epoch and the property-list epoch (2001-01-01T00:00:00Z).
constexpr int64_t kPlistEpoch = 978307200;

// Frees a whole libplist tree, so one guard on the root releases every node fromNode has read.
struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist hands out malloc'd strings, data and dictionary iterators that the caller must release
// with free.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

util::Result<PlistValue> fromNode(plist_t node, int depth);

// The depth limit bounds recursion on hostile nesting. The root enters at 0, so a container chain
// deeper than 512 levels fails instead of exhausting the stack.
util::Result<PlistValue> fromNode(plist_t node, int depth) {
  if (depth > 512) return util::fail(util::newError("property list is nested too deeply"));
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return PlistValue(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return PlistValue(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return PlistValue(d);
    }
    case PLIST_STRING: {
      char* raw = nullptr;
      plist_get_string_val(node, &raw);
      // Takes ownership of the libplist copy so it is freed on return; a null result becomes an
      // empty string.
      Malloced<char> s(raw);
      return PlistValue(std::string(raw ? raw : ""));
    }
    case PLIST_KEY: {
      char* raw = nullptr;
      plist_get_key_val(node, &raw);
      Malloced<char> s(raw);
      return PlistValue(std::string(raw ? raw : ""));
    }
    case PLIST_DATA: {
      char* raw = nullptr;
      uint64_t n = 0;
      plist_get_data_val(node, &raw, &n);
      Malloced<char> s(raw);
      auto* p = reinterpret_cast<const uint8_t*>(raw);
      // When libplist yields no buffer, n is ignored and the value is empty bytes.
      return PlistValue(PlistValue::Bytes(p, p + (raw ? n : 0)));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Shifts from the property-list epoch to Unix microseconds: sec 0, usec 250 gives
      // 978307200000250 µs, which is 2001-01-01T00:00:00.00025Z.
      auto us = (static_cast<int64_t>(sec) + kPlistEpoch) * 1000000 + usec;
      return PlistValue(PlistValue::Date(std::chrono::microseconds(us)));
    }
    case PLIST_UID: {
      uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return PlistValue(PlistValue::Uid{u});
    }
    case PLIST_ARRAY: {
      PlistValue::Array a;
      uint32_t n = plist_array_get_size(node);
      a.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        // The first child that fails aborts the whole conversion with that child's error.
        auto v = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!v) return v;
        a.push_back(std::move(*v));
      }
      return PlistValue(std::move(a));
    }
    case PLIST_DICT: {
      PlistValue::Dict d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      Malloced<void> iter(it);
      for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        // The key is released even on the final call, which yields no value; a null value marks
        // the end of the dictionary.
        plist_dict_next_item(node, it, &key, &val);
        Malloced<char> k(key);
        if (!val) break;
        auto v = fromNode(val, depth + 1);
        if (!v) return v;
        // A repeated key keeps the value seen last.
        d.insert_or_assign(std::string(key ? key : ""), std::move(*v));
      }
      return PlistValue(std::move(d));
    }
    default:
      // Node kinds outside the listed cases are rejected rather than dropped.
      return util::fail(util::newError("property list holds a value of unknown kind"));
  }
}

// Writes two lower-case hex digits per byte, high nibble first: bytes {0x0f, 0xbd} append "0fbd".
void appendHex(std::string& out, const PlistValue::Bytes& b) {
  static const char* digits = "0123456789abcdef";
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
}

// Formats a date as UTC with a fractional second only when it is nonzero, trailing zeros removed,
// and a final "Z".
std::string rfc3339(PlistValue::Date d) {
  auto us = d.time_since_epoch().count();
  int64_t sec = us / 1000000, frac = us % 1000000;
  // Floors toward negative infinity so the fraction stays in [0, 1000000): -1500000 µs becomes sec
  // -2, frac 500000.
  if (frac < 0) frac += 1000000, sec -= 1;
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac) {
    // Adding 1000000 and dropping the leading digit zero-pads to six digits: frac 5000 prints
    // "1005000", then "005000", then "005" after trimming.
    std::string f = util::sprintf("%d", frac + 1000000).substr(1);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

// Only the quote and the backslash are escaped; control characters and newlines pass through
// unchanged.
std::string quoteText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

const char* PlistValue::kindName(Kind k) {
  switch (k) {
    case Kind::String: return "string";
    case Kind::Integer: return "integer";
    case Kind::Real: return "real";
    case Kind::Bool: return "boolean";
    case Kind::Data: return "data";
    case Kind::Date: return "date";
    case Kind::Array: return "array";
    case Kind::Dict: return "dictionary";
    case Kind::Uid: return "uid";
  }
  return "unknown";
}

// Each accessor returns a value only when the variant holds exactly that kind; integer() never
// converts a real, and real() never converts an integer.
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

// Null both when this value is not a dictionary and when the key is absent.
const PlistValue* PlistValue::find(std::string_view key) const {
  auto* d = dict();
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

std::string PlistValue::toText() const {
  switch (kind()) {
    case Kind::String: return *string();
    case Kind::Integer: return util::sprintf("%d", *integer());
    case Kind::Real: {
      char buf[64];
      // to_chars without a format gives the shortest text that reads back to the same double, such
      // as "0.1" rather than "0.1000000000000000055".
      auto r = std::to_chars(buf, buf + sizeof buf, *real());
      return std::string(buf, r.ptr);
    }
    case Kind::Bool: return *boolean() ? "true" : "false";
    case Kind::Date: return rfc3339(*date());
    case Kind::Uid: return util::sprintf("%d", *uid());
    case Kind::Data: {
      std::string out;
      appendHex(out, *data());
      return out;
    }
    case Kind::Array: {
      std::string out = "(";
      bool first = true;
      for (const auto& e : *array()) {
        if (!first) out += ", ";
        first = false;
        // A string at the top level prints raw, but inside a container it is quoted so that
        // separators in it stay unambiguous.
        out += e.kind() == Kind::String ? quoteText(*e.string()) : e.toText();
      }
      return out + ")";
    }
    case Kind::Dict: {
      std::string out = "{";
      for (const auto& [k, e] : *dict())
        out += quoteText(k) + " = " + (e.kind() == Kind::String ? quoteText(*e.string()) : e.toText()) + "; ";
      // Drops the space after the last "; ": {a:1} renders as {"a" = 1;}, and an empty dictionary
      // stays "{}".
      if (out.size() > 1) out.pop_back();
      return out + "}";
    }
  }
  return "";
}

// Accepts only well-formed UTF-8. Overlong forms, surrogate code points, values above 0x10FFFF,
// stray continuation bytes and sequences cut off at the end all fail.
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
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // A two-byte 0xC0 0x80 decodes to 0 but must have been one byte, so it is rejected.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

util::Result<PlistValue> parsePlist(std::string_view bytes) {
  // libplist takes a 32-bit length, so larger input cannot be passed to it.
  if (bytes.size() > UINT32_MAX) return util::fail(util::newError("property list is too large"));
  plist_t root = nullptr;
  if (bytes.starts_with("bplist")) {
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return util::fail(util::newError("invalid binary property list"));
  } else {
    size_t i = 0;
    // A three-byte prefix is skipped before looking for the first significant character.
    if (bytes.starts_with("\xEF\xBB\xBF")) i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    // Input that is blank, does not open with "<", or opens with "<*" can only be text form.
    if (i >= bytes.size() || bytes[i] != '<' || (i + 1 < bytes.size() && bytes[i + 1] == '*'))
      return parseTextPlist(bytes);
    // A text-form data value "<0fbd 77>" also starts with "<"; an XML document does not
    // continue with hexadecimal digits and white space up to the first ">".
    size_t j = i + 1;
    while (j < bytes.size() && (std::isxdigit(static_cast<unsigned char>(bytes[j])) || std::isspace(static_cast<unsigned char>(bytes[j]))))
      ++j;
    // A run of hex digits and white space closed by ">" is a text data value such as "<0fbd 77>",
    // not XML.
    if (j < bytes.size() && bytes[j] == '>') return parseTextPlist(bytes);
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return util::fail(util::newError("invalid XML property list"));
  }
  // The guard frees the libplist tree after fromNode has copied everything out, on success and on
  // failure alike.
  PlistPtr guard(root);
  return fromNode(root, 0);
}

// writeBinaryPlist: plist_binary.cpp.

}  // namespace http
