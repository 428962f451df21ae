// The binary property-list writer ("bplist00"). Our own rather than libplist's: libplist 2.2
// takes strings as C strings and would cut one at its first NUL byte, while a value from the
// store (the metadata written back into a package) must come out whole.
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "pkg/plist/plist.h"
#include "pkg/plist/plist_format.h"

namespace plist {

namespace {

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
    if (depth > plist_format::kMaxDepth) return util::fail(util::newError("property list is nested too deeply"));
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

}  // namespace

util::Result<std::string> writeBinaryPlist(const PlistValue& value) {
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
        auto us = v.date()->time_since_epoch().count() - plist_format::kEpoch * 1000000;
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

}  // namespace plist
