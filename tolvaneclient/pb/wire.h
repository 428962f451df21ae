// Wire-level pieces shared by every generated message: the decoding errors,
// the varint helpers and the skipper of undeclared fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/util/error.h"

namespace pb {

// Made once; callers compare by identity (util::is).
extern const util::Error errNegativeLengthD;   // "proto: negative length found during unmarshaling"
extern const util::Error errIntegerOverflowD;  // "proto: integer overflow"
extern const util::Error errEndOfGroupD;       // "proto: unexpected end of group"
extern const util::Error errUnexpectedEOF;     // "unexpected EOF"
// A caller's buffer that cannot hold the encoding.
extern const util::Error errShortBuffer;  // "short buffer"

// Bytes of x as a base-128 varint: 1 to 10. For the bit length b of x (1 to 64),
// (9 * (b - 1) + 73) / 64 is (b + 6) / 7 without a division.
inline int sovD(uint64_t x) {
  return static_cast<int>((static_cast<unsigned>(63 ^ __builtin_clzll(x | 1)) * 9 + 73) >> 6);
}

// Writes v as a varint whose last byte lies just before `end`; returns the offset of its first
// byte. The buffer must have the room.
inline size_t encodeVarintD(uint8_t* buf, size_t end, uint64_t v) {
  end -= static_cast<size_t>(sovD(v));
  size_t base = end;
  while (v >= 0x80) {
    buf[end++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  buf[end] = static_cast<uint8_t>(v);
  return base;
}

// Bytes of the packed run of v, without its key and length.
size_t packedSizeD(const std::vector<int64_t>& v);

// Writes the packed run of v (packedSizeD(v) bytes) so that it ends just before `end`; returns
// the offset of its first byte. The buffer must have the room.
size_t encodePackedD(uint8_t* buf, size_t end, const std::vector<int64_t>& v);

// The length, key included, of the one field that `data` starts with. Does not check that a
// length-delimited or fixed-width payload at depth 0 lies inside `data`: the caller does.
util::Result<int64_t> skipD(std::string_view data);

namespace wire {

enum class Code : uint8_t { ok, overflow, eof, negative };

// The shared error of a code other than ok.
const util::Error& errorOf(Code c);

// The decoder's failures, out of line: a generated decoder calls one of these on each error
// path instead of building the error there.
// fail(errorOf(c)).
[[gnu::cold]] util::Status failWith(Code c);
// "proto: wrong wireType = <wireType> for field <field>".
[[gnu::cold]] util::Status wrongWireType(int wireType, std::string_view field);
// "proto: <message>: wiretype end group for non-group".
[[gnu::cold]] util::Status endGroupForNonGroup(std::string_view message);
// "proto: <message>: illegal tag <fieldNum> (wire type <wireType>)".
[[gnu::cold]] util::Status illegalTag(std::string_view message, int fieldNum, int wireType);

// The undeclared field whose key starts at data[start]: appended whole to unrecognized, p set
// past it. Fails as skipD does, or when the field runs past the end of data.
util::Status keepUnknown(std::string_view data, size_t start, size_t& p, std::string& unrecognized);

// Reads a varint from d[p..n) and advances p. Ten bytes at most: a tenth byte with the high
// bit still set is an overflow whatever follows; bits above the 64th are dropped. v is set to
// 0 first and takes each byte's seven bits as they are read: when the varint is cut or too
// long, v holds the bits read until then (a singular int64 field decodes this way).
inline Code readVarintBits(const uint8_t* d, size_t n, size_t& p, uint64_t& v) {
  v = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (shift >= 64) return Code::overflow;
    if (p >= n) return Code::eof;
    uint8_t b = d[p++];
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) return Code::ok;
  }
}

// The same, leaving v as it was unless the whole varint was read.
inline Code readVarint(const uint8_t* d, size_t n, size_t& p, uint64_t& v) {
  uint64_t x;
  Code c = readVarintBits(d, n, p, x);
  if (c == Code::ok) v = x;
  return c;
}

// Reads the length of a length-delimited payload at p and checks it against n; on success p
// is the payload's start and end its end.
inline Code readLength(const uint8_t* d, size_t n, size_t& p, size_t& end) {
  uint64_t raw;
  if (Code c = readVarint(d, n, p, raw); c != Code::ok) return c;
  int64_t len = static_cast<int64_t>(raw);
  if (len < 0) return Code::negative;
  if (static_cast<uint64_t>(len) > static_cast<uint64_t>(INT64_MAX) - p) return Code::negative;
  size_t e = p + static_cast<size_t>(len);
  if (e > n) return Code::eof;
  end = e;
  return Code::ok;
}

// Reads the length-delimited payload at p into out (replacing what it held) and moves p past it.
Code readString(const uint8_t* d, size_t n, size_t& p, std::string& out);
// The same, the payload appended to list as a new element.
Code readStringTo(const uint8_t* d, size_t n, size_t& p, std::vector<std::string>& list);

// Bytes of d[p..end) that end a varint: the number of elements a well-formed packed run holds.
size_t countVarints(const uint8_t* d, size_t p, size_t end);

// Appends the elements of the packed run d[p..end) to out, which grows once, by the run's
// countVarints. An element that does not decode ends the run with its code (overflow or eof,
// as readVarint gives them); out then holds the elements before it.
Code readPackedD(const uint8_t* d, size_t p, size_t end, std::vector<int64_t>& out);

}  // namespace wire
}  // namespace pb
