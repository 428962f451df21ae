// Temporaries beside a package: making one, replacing the package with a new archive written
// into one, and holding the package while a temporary of ReplicateSinf exists (the locking
// rules are in package.h).
#pragma once

#include <functional>
#include <string>

#include "pkg/util/durable_file.h"
#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/zip/zip.h"

namespace appstore {

// Writes a new archive with fill into a temporary beside target (a new file, not locked)
// and, once the writer finished and the file is synced and closed, renames it over target (a
// rename replaces a file or a link atomically; nothing is removed first). On every failure
// the temporary is removed and target is left as it was; the text names the step that failed.
util::Status replaceWithArchive(util::OperatingSystem& os, const std::string& target,
                                const std::function<util::Status(zip::Writer&)>& fill);

// Takes a shared lock on the open package at path for as long as it stays open, waiting up
// to 2 s for a cleaner to finish. Failure: "package %q stays locked by another program".
util::Status holdPackage(util::OperatingSystem& os, const util::File& package, const std::string& path);

}  // namespace appstore
