// The package as a ZIP archive: opened with its reader, and its entries copied raw.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "pkg/appstore/package/package.h"
#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/zip/zip.h"

namespace appstore {

// The archive at path, opened with flags (those of OpenFile), and its central directory read.
std::expected<PackageArchive, ArchiveOpenFailure> openArchive(util::OperatingSystem& os, const std::string& path,
                                                              int flags);

// Copies every entry of `reader` that `keep` accepts (all without it) raw into `writer`, in
// central-directory order, headers and stored bytes unchanged. The callers add "failed to
// replicate zip: %w".
util::Status replicateZip(zip::Reader& reader, zip::Writer& writer,
                          const std::function<bool(const zip::Entry&)>& keep = nullptr);

// Whether replicateZip could copy every entry of `reader`, checked without writing: each is
// opened raw (its local header where the directory says, with room for its data) and checked
// as the writer's createRaw checks it (zip::checkRawCopy), failing as replicateZip would.
util::Status checkCopyable(zip::Reader& reader);

}  // namespace appstore
