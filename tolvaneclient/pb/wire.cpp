#include "tolvaneclient/pb/wire.h"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "pkg/util/error.h"

namespace pb {

const util::Error errNegativeLengthD = util::newError("proto: negative length found during unmarshaling");
const util::Error errIntegerOverflowD = util::newError("proto: integer overflow");
const util::Error errEndOfGroupD = util::newError("proto: unexpected end of group");
const util::Error errUnexpectedEOF = util::newError("unexpected EOF");
const util::Error errShortBuffer = util::newError("short buffer");

namespace wire {

const util::Error& errorOf(Code c) {
  switch (c) {
    case Code::overflow:
      return errIntegerOverflowD;
    case Code::negative:
      return errNegativeLengthD;
    case Code::eof:
    case Code::ok:
      break;
  }
  return errUnexpectedEOF;
}

Code readString(const uint8_t* d, size_t n, size_t& p, std::string& out) {
  size_t end;
  if (Code c = readLength(d, n, p, end); c != Code::ok) return c;
  out.assign(reinterpret_cast<const char*>(d) + p, end - p);
  p = end;
  return Code::ok;
}

Code readStringTo(const uint8_t* d, size_t n, size_t& p, std::vector<std::string>& list) {
  size_t end;
  if (Code c = readLength(d, n, p, end); c != Code::ok) return c;
  list.emplace_back(reinterpret_cast<const char*>(d) + p, end - p);
  p = end;
  return Code::ok;
}

size_t countVarints(const uint8_t* d, size_t p, size_t end) {
  size_t count = 0;
  // Eight bytes at a time: the high bit of each, inverted, moved to the byte's low bit, and the
  // eight bytes summed by the multiplication into the top byte.
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, d + p, 8);
    const uint64_t ends = (~w & 0x8080808080808080ULL) >> 7;
    count += (ends * 0x0101010101010101ULL) >> 56;
  }
  for (; p < end; ++p) count += d[p] < 0x80;
  return count;
}

namespace {

// A varint of the ten bytes at q, which all lie inside the input: the position after it, or null
// when all ten have the high bit set. Each byte is added at its place less one, which takes away
// the high bit of the byte before it (bits above the 64th fall away).
inline const uint8_t* readTen(const uint8_t* q, uint64_t& v) {
  uint64_t r = q[0];
  if (r < 0x80) {
    v = r;
    return q + 1;
  }
#pragma GCC unroll 9
  for (int k = 1; k < 10; ++k) {
    const uint64_t b = q[k];
    r += (b - 1) << (7 * k);
    if (b < 0x80) {
      v = r;
      return q + k + 1;
    }
  }
  return nullptr;
}

}  // namespace

Code readPackedD(const uint8_t* d, size_t p, size_t end, std::vector<int64_t>& out) {
  const size_t before = out.size();
  // Each element that decodes ends at one of the counted bytes, so the writes stay inside.
  out.resize(before + countVarints(d, p, end));
  int64_t* w = out.data() + before;
  Code c = Code::ok;
  // While ten bytes are left a whole varint fits: no check of the end per byte.
  const uint8_t* q = d + p;
  if (end - p >= 10) {
    for (const uint8_t* const last = d + end - 10; q <= last;) {
      uint64_t v;
      q = readTen(q, v);
      if (!q) {
        c = Code::overflow;
        break;
      }
      *w++ = static_cast<int64_t>(v);
    }
  }
  if (c == Code::ok) {
    for (p = static_cast<size_t>(q - d); p < end;) {
      uint64_t v;
      if ((c = readVarint(d, end, p, v)) != Code::ok) break;
      *w++ = static_cast<int64_t>(v);
    }
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return c;
}

util::Status failWith(Code c) { return util::fail(errorOf(c)); }

util::Status wrongWireType(int wireType, std::string_view field) {
  return util::fail(
      util::newError(util::sprintf("proto: wrong wireType = %d for field ", wireType) + std::string(field)));
}

util::Status endGroupForNonGroup(std::string_view message) {
  return util::fail(util::newError("proto: " + std::string(message) + ": wiretype end group for non-group"));
}

util::Status illegalTag(std::string_view message, int fieldNum, int wireType) {
  return util::fail(util::newError("proto: " + std::string(message) +
                                   util::sprintf(": illegal tag %d (wire type %d)", fieldNum, wireType)));
}

util::Status keepUnknown(std::string_view data, size_t start, size_t& p, std::string& unrecognized) {
  auto skipped = skipD(data.substr(start));
  if (!skipped) return util::fail(skipped.error());
  const int64_t len = *skipped;
  if (len < 0 || static_cast<uint64_t>(len) > static_cast<uint64_t>(INT64_MAX) - start)
    return util::fail(errNegativeLengthD);
  if (start + static_cast<size_t>(len) > data.size()) return util::fail(errUnexpectedEOF);
  unrecognized.append(data.data() + start, static_cast<size_t>(len));
  p = start + static_cast<size_t>(len);
  return {};
}

}  // namespace wire

namespace {

// A packed run costs one varint size per element in its size and one more in its encoding.
// The x86-64 baseline counts leading zeros with bsr, which some processors take four cycles
// for; where the processor has lzcnt, the loops are compiled a second time to use it. Where it
// has a fast pdep (BMI2), the encoder spreads each element's seven-bit groups over the bytes of
// a word with it and writes the element in one store. The bytes are the same every way.
[[gnu::always_inline]] inline size_t packedSizeOf(const std::vector<int64_t>& v) {
  size_t n = 0;
#pragma GCC unroll 4
  for (int64_t e : v) n += static_cast<size_t>(sovD(static_cast<uint64_t>(e)));
  return n;
}

[[gnu::always_inline]] inline size_t encodePackedOf(uint8_t* buf, size_t end, const std::vector<int64_t>& v) {
  const int64_t* const first = v.data();
  for (const int64_t* e = first + v.size(); e != first;) end = encodeVarintD(buf, end, static_cast<uint64_t>(*--e));
  return end;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PB_PACKED_X86 1

[[gnu::target("lzcnt")]] size_t packedSizeLzcnt(const std::vector<int64_t>& v) { return packedSizeOf(v); }

[[gnu::target("lzcnt")]] size_t encodePackedLzcnt(uint8_t* buf, size_t end, const std::vector<int64_t>& v) {
  return encodePackedOf(buf, end, v);
}

// The run is written from its last element back. An element of at most eight bytes is one
// eight-byte store that ends where the element ends: the word's top bytes are the element, its
// bytes below lie on the elements before it, which are written later. Those are at least one
// byte each, so from the eighth element on the store stays inside the run; the first seven
// and the elements of nine or ten bytes are written a byte at a time. Compiled for BMI2 alone,
// so an element's length is counted with bsr: virtual machines may report BMI2 without lzcnt.
[[gnu::target("bmi2")]] size_t encodePackedPdep(uint8_t* buf, size_t end, const std::vector<int64_t>& v) {
  const int64_t* const first = v.data();
  const int64_t* const bytewise = first + std::min<size_t>(v.size(), 7);
  const int64_t* e = first + v.size();
  while (e != bytewise) {
    const uint64_t x = static_cast<uint64_t>(*--e);
    const unsigned n = static_cast<unsigned>(sovD(x));
    if (n > 8) {
      end = encodeVarintD(buf, end, x);
      continue;
    }
    // Byte k holds bits 7k to 7k+6 and the high bit; moved up to the word's top n bytes, the
    // element's last byte is the word's top byte, whose high bit is cleared.
    uint64_t w = (_pdep_u64(x, 0x7F7F7F7F7F7F7F7FULL) | 0x8080808080808080ULL) << (64 - 8 * n);
    w &= ~(uint64_t{1} << 63);
    std::memcpy(buf + end - 8, &w, 8);  // little-endian: the low byte at the lowest address
    end -= n;
  }
  while (e != first) end = encodeVarintD(buf, end, static_cast<uint64_t>(*--e));
  return end;
}

struct PackedIsa {
  bool lzcnt = false;
  bool fastPdep = false;
};

const PackedIsa& packedIsa() {
  static const PackedIsa isa = [] {
    PackedIsa r;
    unsigned a = 0, b = 0, c = 0, d = 0;
    r.lzcnt = __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & bit_LZCNT) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || (b & bit_BMI2) == 0) return r;
    // AMD's processors before family 19h, and Hygon's, run pdep in microcode, many times
    // slower than the bytewise loop.
    unsigned vendor = 0;
    __get_cpuid(0, &a, &vendor, &c, &d);
    __get_cpuid(1, &a, &b, &c, &d);
    const unsigned base = (a >> 8) & 0xF;
    const unsigned family = base == 0xF ? base + ((a >> 20) & 0xFF) : base;
    constexpr unsigned hygonEbx = 0x6F677948;  // "Hygo"
    r.fastPdep = !((vendor == signature_AMD_ebx && family < 0x19) || vendor == hygonEbx);
    return r;
  }();
  return isa;
}
#endif

}  // namespace

size_t packedSizeD(const std::vector<int64_t>& v) {
#ifdef PB_PACKED_X86
  if (packedIsa().lzcnt) return packedSizeLzcnt(v);
#endif
  return packedSizeOf(v);
}

size_t encodePackedD(uint8_t* buf, size_t end, const std::vector<int64_t>& v) {
#ifdef PB_PACKED_X86
  if (packedIsa().fastPdep) return encodePackedPdep(buf, end, v);
  if (packedIsa().lzcnt) return encodePackedLzcnt(buf, end, v);
#endif
  return encodePackedOf(buf, end, v);
}

util::Result<int64_t> skipD(std::string_view data) {
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  const int64_t l = static_cast<int64_t>(data.size());
  int64_t i = 0;
  int depth = 0;
  // Reads one varint at i; false with err set on failure.
  auto varint = [&](uint64_t& v, util::Error& err) {
    v = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (shift >= 64) {
        err = errIntegerOverflowD;
        return false;
      }
      if (i >= l) {
        err = errUnexpectedEOF;
        return false;
      }
      uint8_t b = d[i++];
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) return true;
    }
  };
  while (i < l) {
    util::Error err;
    uint64_t key;
    if (!varint(key, err)) return util::fail(err);
    int wireType = static_cast<int>(key & 7);
    switch (wireType) {
      case 0: {
        uint64_t ignored;
        if (!varint(ignored, err)) return util::fail(err);
        break;
      }
      case 1:
        i += 8;
        break;
      case 2: {
        uint64_t raw;
        if (!varint(raw, err)) return util::fail(err);
        int64_t length = static_cast<int64_t>(raw);
        if (length < 0) return util::fail(errNegativeLengthD);
        // A position past INT64_MAX counts as negative.
        if (length > INT64_MAX - i) return util::fail(errNegativeLengthD);
        i += length;
        break;
      }
      case 3:
        ++depth;
        break;
      case 4:
        if (depth == 0) return util::fail(errEndOfGroupD);
        --depth;
        break;
      case 5:
        i += 4;
        break;
      default:
        return util::fail(util::newError(util::sprintf("proto: illegal wireType %d", wireType)));
    }
    if (i < 0) return util::fail(errNegativeLengthD);
    if (depth == 0) return i;
  }
  return util::fail(errUnexpectedEOF);
}

}  // namespace pb
