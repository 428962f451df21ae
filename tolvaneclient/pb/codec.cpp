/*
 * Turns a record, reached only through its type's RecordOps, into bytes. Each entry point asks
 * ops.size for the length, has ops.backwards write the encoding so it ends at a chosen offset, and
 * takes the count written from the first offset it returns. merge reuses encode and ops.unmarshal.
 */
#include "tolvaneclient/pb/codec.h"

#include "tolvaneclient/pb/registry.h"
#include "tolvaneclient/pb/wire.h"

namespace pb::codec {

std::string encode(const runtime::RecordOps& ops, const void* r) {
  const size_t size = ops.size(r);
  std::string out(size, '\0');
  // A zero size skips the write, and the empty string is already the encoding.
  if (size) ops.backwards(r, reinterpret_cast<uint8_t*>(out.data()), size);
  return out;
}

util::Result<size_t> marshalTo(const runtime::RecordOps& ops, const void* r, std::span<uint8_t> buf) {
  const size_t size = ops.size(r);
  if (buf.size() < size) return util::fail(errShortBuffer);
  // The end passed is size, so the bytes occupy buf[0, size) whatever room follows; with an exact
  // Size() the first offset is 0 and size comes back.
  return size - ops.backwards(r, buf.data(), size);
}

util::Result<size_t> marshalToSizedBuffer(const runtime::RecordOps& ops, const void* r, std::span<uint8_t> buf) {
  if (buf.size() < ops.size(r)) return util::fail(errShortBuffer);
  // Here the end is buf.size(): a 6-byte record in a 10-byte buf lands at 4..9, and 10 - 4 = 6
  // comes back.
  return buf.size() - ops.backwards(r, buf.data(), buf.size());
}

util::Result<std::string> xxxMarshal(const runtime::RecordOps& ops, const void* r, std::string buf,
                                     bool deterministic) {
  if (deterministic) return runtime::deterministicMarshal(std::move(buf), ops, r);
  auto n = marshalToSizedBuffer(ops, r, std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf.data()), buf.size()));
  if (!n) return util::fail(n.error());
  buf.resize(*n);
  return buf;
}

void merge(const runtime::RecordOps& ops, void* dst, const void* src) {
  // The bytes are taken before dst changes, so src may be dst.
  const std::string bytes = encode(ops, src);
  (void)ops.unmarshal(dst, bytes);  // our own encoding always decodes
}

}  // namespace pb::codec
