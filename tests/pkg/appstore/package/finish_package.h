// The package tests' ways to finish a downloaded archive named by its path: Download's
// finishing step, and the metadata entry alone for archives that hold no app bundle.
#pragma once

#include <string>
#include <vector>

#include "pkg/appstore/records.h"
#include "pkg/plist/plist.h"
#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace pkgtest {

// appstore::completePackage on the archive at tmpPath, opened with
// appstore::openDownloadedArchive (whose failure it returns).
util::Status completePackage(util::OperatingSystem& os, const plist::PlistValue& metadata,
                             const appstore::Account& account, const std::vector<appstore::Sinf>& sinfs,
                             const std::string& tmpPath, const std::string& destinationPath);

// The same with the metadata entry alone added: no sinfs, and no app bundle needed.
util::Status applyPatches(util::OperatingSystem& os, const plist::PlistValue& metadata,
                          const appstore::Account& account, const std::string& tmpPath,
                          const std::string& destinationPath);

}  // namespace pkgtest
