// The encoding entry points every generated message forwards to. Each record provides
// Size() and MarshalBackwards(d, end), which writes its encoding so that it ends at `end` and
// returns its first offset; everything here is built on those two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pkg/util/error.h"
#include "tolvaneclient/pb/registry.h"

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

// The encoding in the first Size() bytes of buf.
template <class M>
util::Result<size_t> marshalTo(const M& m, std::span<uint8_t> buf) {
  const size_t size = m.Size();
  if (buf.size() < size) return util::fail(errShortBuffer);
  return size - m.MarshalBackwards(buf.data(), size);
}

// The encoding ending exactly at the end of buf.
template <class M>
util::Result<size_t> marshalToSizedBuffer(const M& m, std::span<uint8_t> buf) {
  if (buf.size() < m.Size()) return util::fail(errShortBuffer);
  return buf.size() - m.MarshalBackwards(buf.data(), buf.size());
}

// deterministic: the runtime's encoder appends to buf. Otherwise buf's whole room (its size)
// is the sized buffer and its first n bytes come back, n being the count written: the encoding
// itself when buf holds exactly Size() bytes.
template <class M>
util::Result<std::string> xxxMarshal(const M& m, std::string buf, bool deterministic) {
  if (deterministic) return runtime::deterministicMarshal(std::move(buf), m);
  auto n = marshalToSizedBuffer(m, std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf.data()), buf.size()));
  if (!n) return util::fail(n.error());
  buf.resize(*n);
  return buf;
}

// The standard merge: the same as decoding src's encoding into dst.
template <class M>
void merge(M& dst, const M& src) {
  if (&dst == &src) {
    M copy = src;
    merge(dst, copy);
    return;
  }
  auto bytes = marshal(src);
  (void)dst.Unmarshal(*bytes);  // our own encoding always decodes
}

}  // namespace codec
}  // namespace pb
