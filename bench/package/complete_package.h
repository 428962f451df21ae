// Download's finishing step as the package benchmarks run it, on a downloaded archive named
// by its path.
#pragma once

#include <string>
#include <vector>

#include "pkg/appstore/records.h"
#include "pkg/plist/plist.h"
#include "pkg/util/operatingsystem.h"

namespace packagebench {

// Opens the archive at tmpPath as Download does (appstore::openDownloadedArchive) and makes
// it the complete package at package (appstore::completePackage); dies on failure.
void completePackage(util::OperatingSystem& os, const plist::PlistValue& metadata, const appstore::Account& account,
                     const std::vector<appstore::Sinf>& sinfs, const std::string& tmpPath, const std::string& package);

}  // namespace packagebench
