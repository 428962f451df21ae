/*
 * Opens the downloaded archive at tmpPath and turns it into the complete package at package,
 * exiting through die with a message prefixed "completePackage: " when either the open or the
 * completion fails.
 */
#include "bench/package/complete_package.h"

#include "bench/package/measure.h"
#include "pkg/appstore/package/package.h"

namespace packagebench {

void completePackage(util::OperatingSystem& os, const plist::PlistValue& metadata, const appstore::Account& account,
                     const std::vector<appstore::Sinf>& sinfs, const std::string& tmpPath, const std::string& package) {
  auto archive = appstore::openDownloadedArchive(os, tmpPath);
  if (!archive) die("completePackage: " + archive.error().error.text());
  if (auto ok = appstore::completePackage(os, *archive, metadata, account, sinfs, tmpPath, package); !ok)
    die("completePackage: " + ok.error().text());
}

}  // namespace packagebench
