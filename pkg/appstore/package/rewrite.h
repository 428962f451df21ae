// The rewrite of a downloaded package where it stands: the metadata entry, and the sinfs, added
// after its entries (completePackage in package.h).
//
// The temporary is the program's own, seen by nobody until it is in place, so the entries are
// added to it where it stands (zip::Writer::appendingTo): nothing of the package is copied, its
// entries keep their local headers, and one that is left out keeps its bytes where they are,
// listed nowhere. Then it is synced, closed and renamed over the destination, whose folder is
// synced after the rename.
#pragma once

#include <string>
#include <vector>

#include "pkg/appstore/package/package.h"
#include "pkg/appstore/records.h"
#include "pkg/plist/plist.h"
#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/zip/zip.h"

namespace appstore {

// completePackage, with the sinfs left out when `sinfs` is null: then the package holds the
// archive's entries less those of the metadata entry's name, then the metadata entry alone.
util::Status finishPackage(util::OperatingSystem& os, PackageArchive& archive, const plist::PlistValue& metadata,
                           const Account& account, const std::vector<Sinf>* sinfs, const std::string& tmpPath,
                           const std::string& destinationPath);

// Appends the metadata entry (deflated, no other header field) holding `metadata` with
// "apple-id" and "userName" set to the account's e-mail, as a binary property list; an
// absent dictionary counts as empty, any other value that is no dictionary is refused.
util::Status writeMetadata(const plist::PlistValue& metadata, zip::Writer& writer, const Account& account);

}  // namespace appstore
