// The binary form of a property list ("bplist00").
//
// Read with libplist, after a scan of the bytes that refuses what libplist would crash on or
// read as another value. Written by our own writer rather than libplist's: libplist 2.2 takes
// strings as C strings and would cut one at its first NUL byte, while a value from the store
// (the metadata written back into a package) must come out whole.
#include "pkg/plist/plist_binary.h"

#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pkg/plist/plist_format.h"

namespace plist {

namespace binary {

namespace {

using format::kMaxDepth;

struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

// ---- the reader: checks on the bytes before libplist reads them, then libplist's tree ----
//
// libplist 2.2 recurses once per level while it reads a binary list and while it frees any
// tree, and it aborts when a dictionary key holds a NUL. This scan of the binary form
// refuses both before it sees the bytes; it keeps no stack of its own beyond kMaxDepth levels.

util::Error nestedTooDeeply() { return util::newError("property list is nested too deeply"); }
util::Error invalidBinary() { return util::newError("invalid binary property list"); }
util::Error dateOutOfRange() { return util::newError("property list date is out of range"); }
util::Error tooManyValues() { return util::newError(format::kTooManyValues); }

uint64_t bigEndian(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// The object graph from the top object, each object visited once.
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

// The text of a libplist string or key node, read with its length where libplist gives one.
// Every libplist string of the program is read through here; keys are safe only in trees that
// BinaryScan let through.
util::Result<std::string> nodeText(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      uint64_t n = 0;
      const char* p = plist_get_string_ptr(node, &n);
      if (!p) return util::fail(util::newError("property list string cannot be read"));
      return std::string(p, n);
    }
    case PLIST_KEY: {
      // libplist 2.2 hands a key out only as C text and aborts when it holds a NUL;
      // BinaryScan refuses such keys before libplist reads the list.
      char* raw = nullptr;
      plist_get_key_val(node, &raw);
      Malloced<char> key(raw);
      return std::string(raw ? raw : "");
    }
    default:
      return util::fail(util::newError("property list value is not a string"));
  }
}

util::Result<PlistValue> fromNode(plist_t node, int depth);

util::Result<PlistValue> fromNode(plist_t node, int depth) {
  if (depth > static_cast<int>(kMaxDepth)) return util::fail(nestedTooDeeply());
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
      auto s = nodeText(node);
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
      auto us = (static_cast<int64_t>(sec) + format::kEpoch) * 1000000 + usec;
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
        auto key = nodeText(plist_dict_item_get_key(val));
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

// ---- the writer ----

void putBigEndian(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Bytes needed for an unsigned value: 1, 2, 4 or 8.
int widthOf(uint64_t v) {
  if (v <= 0xff) return 1;
  if (v <= 0xffff) return 2;
  if (v <= 0xffffffffu) return 4;
  return 8;
}

int log2Width(int width) { return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3; }

// An integer object. Non-negative values take the smallest width; negative ones (and values
// that need 64 bits) take 8 bytes, read back as signed.
void putInteger(std::string& out, int64_t v) {
  int width = v < 0 ? 8 : widthOf(static_cast<uint64_t>(v));
  out += static_cast<char>(0x10 | log2Width(width));
  putBigEndian(out, static_cast<uint64_t>(v), width);
}

// A marker with its count: in the low nibble below 15, else 0xF and an integer object.
void putMarker(std::string& out, uint8_t type, uint64_t count) {
  if (count < 15) {
    out += static_cast<char>(type | count);
    return;
  }
  out += static_cast<char>(type | 0x0f);
  putInteger(out, static_cast<int64_t>(count));
}

// UTF-8 (already checked valid) as UTF-16 code units.
std::vector<uint16_t> utf16(std::string_view s) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int len;
    if (c < 0x80)
      cp = c, len = 1;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, len = 2;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, len = 3;
    else
      cp = c & 0x07, len = 4;
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<size_t>(len);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

void putString(std::string& out, std::string_view s) {
  // Readers that take the ASCII form as C text (libplist among them) cut it at a NUL; the
  // UTF-16 form carries its length and keeps the NUL.
  bool ascii = true;
  for (char c : s) ascii = ascii && c != 0 && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    putMarker(out, 0x50, s.size());
    out.append(s);
    return;
  }
  auto units = utf16(s);
  putMarker(out, 0x60, units.size());
  for (uint16_t u : units) putBigEndian(out, u, 2);
}

void putDouble(std::string& out, uint8_t marker, double d) {
  out += static_cast<char>(marker);
  putBigEndian(out, std::bit_cast<uint64_t>(d), 8);
}

// The value tree flattened into objects: each object's encoding without its references, and
// the indices of the objects it refers to (array elements; dictionary keys then values).
struct Flat {
  struct Object {
    const PlistValue* value = nullptr;  // null: a dictionary key
    std::string_view key;
    std::vector<uint64_t> refs;
  };
  std::vector<Object> objects;

  util::Result<uint64_t> add(const PlistValue& v, size_t depth) {
    if (depth > kMaxDepth) return util::fail(nestedTooDeeply());
    const uint64_t index = objects.size();
    objects.push_back({&v, {}, {}});
    if (v.kind() == PlistValue::Kind::String && !validUtf8(*v.string()))
      return util::fail(util::newError("string is not valid UTF-8"));
    if (const auto* a = v.array()) {
      std::vector<uint64_t> refs;
      for (const auto& e : *a) {
        auto r = add(e, depth + 1);
        if (!r) return r;
        refs.push_back(*r);
      }
      objects[index].refs = std::move(refs);
    } else if (const auto* d = v.dict()) {
      std::vector<uint64_t> keys, values;
      for (const auto& [k, e] : *d) {
        if (!validUtf8(k)) return util::fail(util::newError("dictionary key is not valid UTF-8"));
        keys.push_back(objects.size());
        objects.push_back({nullptr, k, {}});
        auto r = add(e, depth + 1);
        if (!r) return r;
        values.push_back(*r);
      }
      keys.insert(keys.end(), values.begin(), values.end());
      objects[index].refs = std::move(keys);
    }
    return index;
  }
};

util::Result<std::string> write(const PlistValue& value) {
  Flat flat;
  if (auto top = flat.add(value, 0); !top) return util::fail(top.error());
  const int refWidth = widthOf(flat.objects.size() - 1);

  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  offsets.reserve(flat.objects.size());
  for (const auto& o : flat.objects) {
    offsets.push_back(out.size());
    if (!o.value) {
      putString(out, o.key);
      continue;
    }
    const PlistValue& v = *o.value;
    switch (v.kind()) {
      case PlistValue::Kind::String:
        putString(out, *v.string());
        break;
      case PlistValue::Kind::Integer:
        putInteger(out, *v.integer());
        break;
      case PlistValue::Kind::Real:
        putDouble(out, 0x23, *v.real());
        break;
      case PlistValue::Kind::Bool:
        out += static_cast<char>(*v.boolean() ? 0x09 : 0x08);
        break;
      case PlistValue::Kind::Date: {
        auto us = v.date()->time_since_epoch().count() - format::kEpoch * 1000000;
        putDouble(out, 0x33, static_cast<double>(us) / 1e6);
        break;
      }
      case PlistValue::Kind::Data: {
        const auto& b = *v.data();
        putMarker(out, 0x40, b.size());
        out.append(reinterpret_cast<const char*>(b.data()), b.size());
        break;
      }
      case PlistValue::Kind::Uid: {
        int width = widthOf(*v.uid());
        out += static_cast<char>(0x80 | (width - 1));
        putBigEndian(out, *v.uid(), width);
        break;
      }
      case PlistValue::Kind::Array:
      case PlistValue::Kind::Dict: {
        const bool isArray = v.kind() == PlistValue::Kind::Array;
        putMarker(out, isArray ? 0xA0 : 0xD0, isArray ? o.refs.size() : o.refs.size() / 2);
        for (uint64_t r : o.refs) putBigEndian(out, r, refWidth);
        break;
      }
    }
  }

  const uint64_t tableAt = out.size();
  const int offsetWidth = widthOf(tableAt);
  for (uint64_t off : offsets) putBigEndian(out, off, offsetWidth);
  out.append(6, '\0');  // unused, sort version
  out += static_cast<char>(offsetWidth);
  out += static_cast<char>(refWidth);
  putBigEndian(out, flat.objects.size(), 8);
  putBigEndian(out, 0, 8);  // the top object
  putBigEndian(out, tableAt, 8);
  return out;
}

}  // namespace

util::Result<PlistValue> parse(std::string_view bytes, uint64_t maxValues) {
  if (auto scanned = BinaryScan(bytes, maxValues).run(); !scanned) return util::fail(scanned.error());
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return util::fail(invalidBinary());
  PlistPtr guard(root);
  return fromNode(root, 0);
}

}  // namespace binary

util::Result<std::string> writeBinaryPlist(const PlistValue& value) { return binary::write(value); }

}  // namespace plist
