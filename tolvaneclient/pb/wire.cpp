#include "tolvaneclient/pb/wire.h"

#include <climits>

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
    case Code::overflow: return errIntegerOverflowD;
    case Code::negative: return errNegativeLengthD;
    case Code::eof:
    case Code::ok: break;
  }
  return errUnexpectedEOF;
}

util::Status failWith(Code c) { return util::fail(errorOf(c)); }

util::Status wrongWireType(int wireType, std::string_view field) {
  return util::fail(util::newError(util::sprintf("proto: wrong wireType = %d for field ", wireType) + std::string(field)));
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
