// The package library: what makes a downloaded package whole, the metadata entry and the
// account's sinfs written into it, and the temporaries beside it. The store client's Download
// and ReplicateSinf use it through this header.
//
// A package the user already has is replaced only by a complete one, in one rename, and
// nothing is left beside it: Download streams the package into a temporary beside the
// destination, adds the metadata entry and the sinfs to that file where it stands
// (completePackage) and renames it over the destination; ReplicateSinf, where it has to
// write, copies the package into a new temporary beside it and renames that over the package.
// A finished package holds the download's entries in their order, less those of the names
// written, then the metadata entry "iTunesMetadata.plist", then one entry per sinf: one entry
// of each name written. Whatever ReplicateSinf would refuse in a package, Download refuses
// before the rename, so that ReplicateSinf finds the package that Download finished complete
// and leaves it as it is.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "pkg/appstore/records.h"
#include "pkg/plist/plist.h"
#include "pkg/util/durable_file.h"
#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/zip/zip.h"

namespace appstore {

// The name of the metadata entry.
inline constexpr const char* kMetadataEntryName = "iTunesMetadata.plist";

// ---- temporaries ----
//
// Every temporary beside a package is named "<package>.<six letters or digits>.tmp"
// (util::isTemporaryName). A download that is killed leaves its temporaries behind; the next
// download of that package removes them. Which of them are stale is told by locks that the
// kernel drops when their holder dies (flock):
//   - Download holds an exclusive lock on its one temporary from its creation until it has
//     removed it or renamed it into place: a locked temporary is a live download's and stays,
//     one that nobody holds is stale;
//   - ReplicateSinf holds a shared lock on the package while its own temporary, which it does
//     not lock, exists: while the package is held nothing is removed.
// On a file system without flock nothing is ever taken for stale.

// A temporary beside a target that this process holds locked, through a descriptor of its
// own (a flock lasts until that closes). The temporary, unless kept, is removed before the
// lock is let go.
struct HeldTemporary {
  std::shared_ptr<util::File> lock;
  util::DurableFile temporary;
};

// Creates a temporary beside target (mode 0644 less the umask) and locks it. A cleaner of
// another download may take a new temporary in the moment before it is locked: such a one is
// given up and another made.
util::Result<HeldTemporary> createHeldTemporaryBeside(util::OperatingSystem& os, const std::string& target);

// Removes the stale temporaries of target, the path of a package: regular files beside it
// with the temporaries' names that no process holds locked, unless target itself is locked.
// Links are neither followed nor removed. Best effort: what cannot be examined stays.
void removeStaleTemporaries(util::OperatingSystem& os, const std::string& target);

// ---- Download's finishing step ----

// An archive open with its reader; the file outlives the reader.
struct PackageArchive {
  std::shared_ptr<util::File> file;
  zip::Reader reader;
};

// Why an archive could not be opened: `error` is "failed to open zip reader: %w" around the
// cause, the open error of the file or, once the file opened (fileOpened), the reader's (a
// file that is no archive).
struct ArchiveOpenFailure {
  util::Error error;
  bool fileOpened = false;
};

// The downloaded archive at tmpPath, open for reading and for entries to be added where it
// stands (a link put in its place is not followed), and its central directory read.
std::expected<PackageArchive, ArchiveOpenFailure> openDownloadedArchive(util::OperatingSystem& os,
                                                                        const std::string& tmpPath);

// Makes the downloaded archive at tmpPath, open as `archive` (openDownloadedArchive), the
// complete package at destinationPath: checks first everything ReplicateSinf would refuse
// (through the same reader, so that a caller that examined the archive has its central
// directory read once), then adds the metadata entry (`metadata`, the ticket item's
// dictionary, with "apple-id" and "userName" set to the account's e-mail; the caller's value
// is not changed) and one entry per sinf where the archive stands, syncs and closes it and
// renames it over destinationPath. On failure the destination stays as it was; the
// temporary, no longer a whole archive once an entry was begun, is the caller's to remove.
// The caller adds "failed to apply patches: %w".
util::Status completePackage(util::OperatingSystem& os, PackageArchive& archive, const plist::PlistValue& metadata,
                             const Account& account, const std::vector<Sinf>& sinfs, const std::string& tmpPath,
                             const std::string& destinationPath);

// ---- ReplicateSinf ----

// Writes the sinfs into the package at packagePath: one entry per sinf where the package's
// manifest places it or, without a manifest, the first sinf under the executable's name, every
// name checked before anything is written (sinf_names.h). A package that holds each sinf at
// its name, once, is left as it is; any other is copied raw into a new temporary beside it,
// less the entries of the sinfs' names, with the sinfs after its entries, and that replaces
// the package in one rename (no removal first). On every failure the package stays untouched
// and no temporary remains. A package that cannot be opened as an archive fails with the
// plain "failed to open zip reader" (no cause, no prefix: the application looks for exactly
// these words), before anything is created.
util::Status replicateSinf(util::OperatingSystem& os, const std::vector<Sinf>& sinfs, const std::string& packagePath);

}  // namespace appstore
