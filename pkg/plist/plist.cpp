#include "pkg/plist/plist.h"

#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "pkg/plist/plist_format.h"
#include "pkg/plist/plist_xml.h"
#include "pkg/util/string.h"

namespace plist {

namespace {

using plist_format::kMaxDepth;

struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

// ---- checks on the bytes before libplist reads them ----
//
// libplist 2.2 recurses once per level while it reads a binary list and while it frees any
// tree, and it aborts when a dictionary key holds a NUL. This scan of the binary form
// refuses both before it sees the bytes; it keeps no stack of its own beyond kMaxDepth levels.

util::Error nestedTooDeeply() { return util::newError("property list is nested too deeply"); }
util::Error invalidBinary() { return util::newError("invalid binary property list"); }
util::Error dateOutOfRange() { return util::newError("property list date is out of range"); }
util::Error tooManyValues() { return util::newError(plist_format::kTooManyValues); }

uint64_t bigEndian(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// The binary form: the object graph from the top object, each object visited once.
class BinaryScan {
 public:
  BinaryScan(std::string_view b, uint64_t maxValues)
      : p_(reinterpret_cast<const unsigned char*>(b.data())), n_(b.size()), maxValues_(maxValues) {}

  util::Status run() {
    if (n_ < 8 + 32) return util::fail(invalidBinary());
    const unsigned char* t = p_ + n_ - 32;
    offSize_ = t[6];
    refSize_ = t[7];
    count_ = bigEndian(t + 8, 8);
    uint64_t top = bigEndian(t + 16, 8);
    table_ = bigEndian(t + 24, 8);
    if (offSize_ < 1 || offSize_ > 8 || refSize_ < 1 || refSize_ > 8) return util::fail(invalidBinary());
    if (count_ == 0 || top >= count_ || table_ < 8 || table_ >= n_ - 32) return util::fail(invalidBinary());
    if ((n_ - 32 - table_) / offSize_ < count_) return util::fail(invalidBinary());
    state_.assign(count_, 0);
    height_.assign(count_, 0);
    values_.assign(count_, 0);

    struct Frame {
      uint64_t obj, refs, keys, total, next;
      uint32_t height;
      uint64_t values;  // this object and everything below it, shared objects counted each time
    };
    std::vector<Frame> stack;
    // Takes a first look at an object: a container with elements is opened (true); any
    // other object is done at once, an empty container with height 1, the rest with 0.
    auto open = [&](uint64_t obj) -> util::Result<bool> {
      auto c = shape(obj);
      if (!c) return util::fail(c.error());
      if (!c->container) {
        if (auto st = checkScalar(*c); !st) return util::fail(st.error());
        state_[obj] = 2;
        values_[obj] = 1;
        return false;
      }
      if (stack.size() >= kMaxDepth) return util::fail(nestedTooDeeply());
      uint64_t refs = c->type == 0xD ? 2 * c->count : c->count;
      if ((table_ - c->start) / refSize_ < refs) return util::fail(invalidBinary());
      if (refs == 0) {
        state_[obj] = 2;
        height_[obj] = 1;
        values_[obj] = 1;
        return false;
      }
      state_[obj] = 1;
      stack.push_back({obj, c->start, c->type == 0xD ? c->count : 0, refs, 0, 1, 1});
      return true;
    };
    auto opened = open(top);
    if (!opened) return util::fail(opened.error());
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.total) {
        state_[f.obj] = 2;
        height_[f.obj] = f.height;
        values_[f.obj] = f.values;
        uint32_t h = f.height;
        uint64_t values = f.values;
        stack.pop_back();
        if (!stack.empty()) {
          stack.back().height = std::max(stack.back().height, h + 1);
          stack.back().values += values;
        }
      } else {
        uint64_t child = bigEndian(p_ + f.refs + f.next * refSize_, refSize_);
        bool isKey = f.next < f.keys;
        ++f.next;
        if (child >= count_) return util::fail(invalidBinary());
        if (isKey) {
          if (auto s = checkKey(child); !s) return s;
          ++f.values;
          continue;
        }
        if (state_[child] == 1) return util::fail(invalidBinary());  // a reference loop
        if (state_[child] == 0) {
          auto pushed = open(child);
          if (!pushed) return util::fail(pushed.error());
          if (*pushed) continue;
        }
        f.height = std::max(f.height, height_[child] + 1);
        f.values += values_[child];
      }
      // libplist copies a shared object at every reference: a few hundred bytes can stand
      // for billions of values.
      if (!stack.empty() && stack.back().values > maxValues_) return util::fail(tooManyValues());
      // The levels above the innermost open container plus its own height.
      if (!stack.empty() && stack.size() - 1 + stack.back().height > kMaxDepth) return util::fail(nestedTooDeeply());
    }
    return {};
  }

 private:
  struct Shape {
    uint8_t type = 0;
    bool container = false;  // array, ordered set, set or dictionary
    uint64_t count = 0;      // elements, entries, bytes or characters
    uint64_t start = 0;      // offset of the first reference, byte or character
  };

  util::Result<Shape> shape(uint64_t obj) const {
    uint64_t off = bigEndian(p_ + table_ + obj * offSize_, offSize_);
    if (off < 8 || off >= table_) return util::fail(invalidBinary());
    Shape s;
    s.type = p_[off] >> 4;
    s.container = s.type == 0xA || s.type == 0xB || s.type == 0xC || s.type == 0xD;
    uint64_t info = p_[off] & 0x0F;
    uint64_t at = off + 1;
    bool counted = s.container || s.type == 0x4 || s.type == 0x5 || s.type == 0x6;
    if (counted && info == 0x0F) {
      if (at >= table_ || (p_[at] >> 4) != 0x1 || (p_[at] & 0x0F) > 3) return util::fail(invalidBinary());
      size_t size = size_t{1} << (p_[at] & 0x0F);
      if (table_ - at - 1 < size) return util::fail(invalidBinary());
      info = bigEndian(p_ + at + 1, size);
      at += 1 + size;
    }
    s.count = info;
    s.start = at;
    return s;
  }

  // libplist reads an ASCII string as C text, cutting it at a NUL, and a date as 32-bit
  // seconds from 2001, clamping what lies outside 1932-2069: both would read as
  // another value, so they are refused.
  util::Status checkScalar(const Shape& s) const {
    if (s.type == 0x5) {
      if (table_ - s.start < s.count) return util::fail(invalidBinary());
      if (std::memchr(p_ + s.start, 0, s.count))
        return util::fail(util::newError("property list string holds a NUL character"));
    }
    if (s.type == 0x3) {
      if (s.count != 3 || table_ - s.start < 8) return util::fail(invalidBinary());
      double d = std::bit_cast<double>(bigEndian(p_ + s.start, 8));
      if (!(d > double(INT32_MIN) && d < double(INT32_MAX) + 1.0)) return util::fail(dateOutOfRange());
    }
    return {};
  }

  // A key's characters, ASCII or UTF-16, hold no NUL.
  util::Status checkKey(uint64_t obj) {
    if (state_[obj] == 2) return {};
    auto s = shape(obj);
    if (!s) return util::fail(s.error());
    if (s->type == 0x5 || s->type == 0x6) {
      uint64_t width = s->type == 0x6 ? 2 : 1;
      if ((table_ - s->start) / width < s->count) return util::fail(invalidBinary());
      for (uint64_t i = 0; i < s->count; ++i) {
        const unsigned char* c = p_ + s->start + i * width;
        if (c[0] == 0 && (width == 1 || c[1] == 0))
          return util::fail(util::newError("property list key holds a NUL character"));
      }
    }
    state_[obj] = 2;
    return {};
  }

  const unsigned char* p_;
  size_t n_;
  uint64_t maxValues_;
  unsigned offSize_ = 0, refSize_ = 0;
  uint64_t count_ = 0, table_ = 0;
  std::vector<uint8_t> state_;  // 0 not seen, 1 open, 2 done
  std::vector<uint32_t> height_;
  std::vector<uint64_t> values_;
};

util::Result<PlistValue> fromNode(plist_t node, int depth);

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
    case PLIST_STRING:
    case PLIST_KEY: {
      auto s = detail::plistNodeText(node);
      if (!s) return util::fail(s.error());
      return PlistValue(std::move(*s));
    }
    case PLIST_DATA: {
      char* raw = nullptr;
      uint64_t n = 0;
      plist_get_data_val(node, &raw, &n);
      Malloced<char> s(raw);
      auto* p = reinterpret_cast<const uint8_t*>(raw);
      return PlistValue(PlistValue::Bytes(p, p + (raw ? n : 0)));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // libplist hands out 32-bit seconds; a date beyond them comes out as the lowest value.
      if (sec == INT32_MIN) return util::fail(dateOutOfRange());
      auto us = (static_cast<int64_t>(sec) + plist_format::kEpoch) * 1000000 + usec;
      return PlistValue(PlistValue::Date(std::chrono::microseconds(us)));
    }
    case PLIST_UID: {
      uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return PlistValue(PlistValue::Uid{u});
    }
    case PLIST_ARRAY: {
      // Walked with the iterator, which follows the node links: plist_array_get_item(i) walks
      // i nodes of an array from the binary reader, so reading by index is quadratic.
      PlistValue::Array a;
      a.reserve(plist_array_get_size(node));
      plist_array_iter it = nullptr;
      plist_array_new_iter(node, &it);
      Malloced<void> iter(it);
      for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, it, &item);
        if (!item) break;
        auto v = fromNode(item, depth + 1);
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
        // The key is read from its node: plist_dict_next_item would read it without its length.
        plist_t val = nullptr;
        plist_dict_next_item(node, it, nullptr, &val);
        if (!val) break;
        auto key = detail::plistNodeText(plist_dict_item_get_key(val));
        if (!key) return util::fail(key.error());
        auto v = fromNode(val, depth + 1);
        if (!v) return v;
        d.insert_or_assign(std::move(*key), std::move(*v));
      }
      return PlistValue(std::move(d));
    }
    default:
      return util::fail(util::newError("property list holds a value of unknown kind"));
  }
}

std::string rfc3339(PlistValue::Date d) {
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
    std::string f = util::sprintf("%d", frac + 1000000).substr(1);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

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

std::string PlistValue::toText() const {
  switch (kind()) {
    case Kind::String:
      return *string();
    case Kind::Integer:
      return util::sprintf("%d", *integer());
    case Kind::Real: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, *real());
      return std::string(buf, r.ptr);
    }
    case Kind::Bool:
      return *boolean() ? "true" : "false";
    case Kind::Date:
      return rfc3339(*date());
    case Kind::Uid:
      return util::sprintf("%d", *uid());
    case Kind::Data:
      return util::hexLower(data()->data(), data()->size());
    case Kind::Array: {
      std::string out = "(";
      bool first = true;
      for (const auto& e : *array()) {
        if (!first) out += ", ";
        first = false;
        out += e.kind() == Kind::String ? quoteText(*e.string()) : e.toText();
      }
      return out + ")";
    }
    case Kind::Dict: {
      std::string out = "{";
      for (const auto& [k, e] : *dict())
        out += quoteText(k) + " = " + (e.kind() == Kind::String ? quoteText(*e.string()) : e.toText()) + "; ";
      if (out.size() > 1) out.pop_back();
      return out + "}";
    }
  }
  return "";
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

namespace detail {

util::Result<std::string> plistNodeText(void* node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      uint64_t n = 0;
      const char* p = plist_get_string_ptr(node, &n);
      if (!p) return util::fail(util::newError("property list string cannot be read"));
      return std::string(p, n);
    }
    case PLIST_KEY: {
      // libplist 2.2 hands a key out only as C text and aborts when it holds a NUL;
      // parsePlist refuses such keys before libplist reads the list.
      char* raw = nullptr;
      plist_get_key_val(node, &raw);
      Malloced<char> key(raw);
      return std::string(raw ? raw : "");
    }
    default:
      return util::fail(util::newError("property list value is not a string"));
  }
}

}  // namespace detail

util::Result<PlistValue> parsePlist(std::string_view bytes, uint64_t maxValues) {
  if (bytes.size() > UINT32_MAX) return util::fail(util::newError("property list is too large"));
  plist_t root = nullptr;
  if (bytes.starts_with("bplist")) {
    if (auto scanned = BinaryScan(bytes, maxValues).run(); !scanned) return util::fail(scanned.error());
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return util::fail(util::newError("invalid binary property list"));
  } else {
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
    return plist_xml::parse(bytes.starts_with("\xEF\xBB\xBF") ? bytes : bytes.substr(i), maxValues);
  }
  PlistPtr guard(root);
  return fromNode(root, 0);
}

// writeBinaryPlist: plist_binary.cpp.

}  // namespace plist
