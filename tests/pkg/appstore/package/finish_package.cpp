/*
 * Opens the downloaded archive at tmpPath with appstore::openDownloadedArchive and hands it to one
 * of appstore's finishing steps. If the open fails, that error is returned as a failed status and
 * no finishing step runs.
 */
#include "tests/pkg/appstore/package/finish_package.h"

#include "pkg/appstore/package/package.h"
#include "pkg/appstore/package/rewrite.h"

namespace pkgtest {

util::Status completePackage(util::OperatingSystem& os, const plist::PlistValue& metadata,
                             const appstore::Account& account, const std::vector<appstore::Sinf>& sinfs,
                             const std::string& tmpPath, const std::string& destinationPath) {
  auto archive = appstore::openDownloadedArchive(os, tmpPath);
  // The open's error is unwrapped from its result and re-wrapped with util::fail, so callers see
  // it as an ordinary status.
  if (!archive) return util::fail(archive.error().error);
  return appstore::completePackage(os, *archive, metadata, account, sinfs, tmpPath, destinationPath);
}

util::Status applyPatches(util::OperatingSystem& os, const plist::PlistValue& metadata,
                          const appstore::Account& account, const std::string& tmpPath,
                          const std::string& destinationPath) {
  auto archive = appstore::openDownloadedArchive(os, tmpPath);
  if (!archive) return util::fail(archive.error().error);
  // Unlike completePackage, this calls finishPackage with nullptr where the sinfs would go, and
  // writes only the metadata entry.
  return appstore::finishPackage(os, *archive, metadata, account, nullptr, tmpPath, destinationPath);
}

}  // namespace pkgtest
