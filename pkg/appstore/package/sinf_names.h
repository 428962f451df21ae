// Where the sinfs go in a package, and their entries.
//
// One entry per path of the package's ".app/SC_Info/Manifest.plist", at
// "Payload/<bundle>.app/<path>", holding the sinf of the same place; without a manifest one
// entry for the first sinf, at "Payload/<bundle>.app/SC_Info/<CFBundleExecutable>.sinf". The
// bundle is the folder of the first ".app/Info.plist" that is not a watch app's; the executable
// is that of the first ".app/Info.plist" of any app. Each name must stay inside the app bundle
// for whoever extracts the package (not absolute, no ".." element; a backslash counts as a
// separator), and no two may name one file ("." and empty elements and a trailing slash make
// no other file; case does). The manifest and the Info.plist are read whole, so they are
// bounded first: 16 MiB each, and no more values than a store answer may hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/appstore/records.h"
#include "pkg/util/error.h"
#include "pkg/zip/zip.h"

namespace appstore {

// The names of the sinf entries of the package that reader reads, in the order of the sinfs
// they take. sinfCount is the number of sinfs given (nullopt: as many as the package expects);
// a manifest must name as many paths, and without a manifest there must be a sinf. Reads and
// checks, without writing: Download runs it before it writes anything, ReplicateSinf before it
// decides whether to write.
util::Result<std::vector<std::string>> sinfEntryNames(zip::Reader& reader, std::optional<size_t> sinfCount);

// Appends one entry per name (sinfEntryNames) holding the sinf of the same place, deflated,
// with no header field besides the name.
util::Status writeSinfs(zip::Writer& writer, const std::vector<std::string>& names, const std::vector<Sinf>& sinfs);

}  // namespace appstore
