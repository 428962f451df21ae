// The reader of the XML form of a property list, over expat; its writer is writeXMLPlist
// (plist.h). Private to pkg/plist: only its sources include this header.
#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/plist/plist.h"

namespace plist::xml {

// Reads an XML property list as libplist 2.2 reads it, from expat's events: the values
// libplist gives for a well-formed document, each text taken as written (libplist keeps a
// carriage return and decodes references only in <string> and <key>), each byte one
// character whatever encoding the document declares. Refused with "invalid XML property
// list": what is not well-formed XML read so (a NUL byte; a byte-order mark, of UTF-8 or
// UTF-16, before the first element; so every UTF-16 document), a DOCTYPE with an internal
// subset, any entity declaration or reference to an undeclared entity, a reference with more
// than eight characters between "&" and ";" and what libplist refuses. At most kMaxDepth
// nested arrays and dictionaries and maxValues elements besides <plist>, counted as they start.
// No DTD or external entity is ever read.
util::Result<PlistValue> parse(std::string_view doc, uint64_t maxValues);

}  // namespace plist::xml
