// The encoding entry points every generated message forwards to. Each record provides
// Size() and MarshalBackwards(d, end), which writes its encoding so that it ends at `end` and
// returns its first offset; everything here is built on those two. Apart from marshal(), which
// the record's own Marshal inlines, they take the record's RecordOps and are compiled once, in
// the runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pkg/util/error.h"
#include "tolvaneclient/pb/message.h"

namespace pb {

namespace codec {

// Size() bytes, one allocation, filled backwards.
template <class M>
util::Result<std::string> marshal(const M& m) {
  const size_t size = m.Size();
  std::string out(size, '\0');
  if (size) m.MarshalBackwards(reinterpret_cast<uint8_t*>(out.data()), size);
  return out;
}

// The same for the record r of the type ops.
std::string encode(const runtime::RecordOps& ops, const void* r);

// The encoding in the first Size() bytes of buf.
util::Result<size_t> marshalTo(const runtime::RecordOps& ops, const void* r, std::span<uint8_t> buf);

// The encoding ending exactly at the end of buf.
util::Result<size_t> marshalToSizedBuffer(const runtime::RecordOps& ops, const void* r, std::span<uint8_t> buf);

// deterministic: the runtime's encoder appends to buf. Otherwise buf's whole room (its size)
// is the sized buffer and its first n bytes come back, n being the count written: the encoding
// itself when buf holds exactly Size() bytes.
util::Result<std::string> xxxMarshal(const runtime::RecordOps& ops, const void* r, std::string buf, bool deterministic);

// The standard merge: the same as decoding src's encoding into dst (which may be src).
void merge(const runtime::RecordOps& ops, void* dst, const void* src);

}  // namespace codec
}  // namespace pb
