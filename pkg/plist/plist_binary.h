// The reader of the binary form of a property list ("bplist00"), over libplist; its writer is
// writeBinaryPlist (plist.h). Private to pkg/plist: only its sources include this header.
#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/plist/plist.h"

namespace plist::binary {

// Reads a binary property list of at most UINT32_MAX bytes with libplist, after a scan of its
// object graph that refuses, before libplist sees the bytes, what libplist would crash on or
// read as another value: nesting beyond format::kMaxDepth levels, more than maxValues values
// (an object that the list shares counted at every reference), a key holding a NUL, an ASCII
// string holding a NUL and a date beyond libplist's 32-bit seconds.
util::Result<PlistValue> parse(std::string_view bytes, uint64_t maxValues);

}  // namespace plist::binary
