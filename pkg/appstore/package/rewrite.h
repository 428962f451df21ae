// The rewrite of a downloaded package: the store's metadata entry "iTunesMetadata.plist"
// added after every entry, and for Download the account's sinfs after it.
//
// How Download uses it, after the package has been streamed to a temporary file beside the
// destination (createTemporaryBeside): completePackage, which checks first everything
// ReplicateSinf would refuse (checkCopyable and sinfEntryNames, through the same
// zip::Reader), adds the metadata entry and the sinfs where the temporary stands, and renames
// it over the destination once: the destination changes only from one complete package to
// the next. The package holds one entry of each name written there: an entry of the download
// under such a name (another account's metadata entry, an old sinf) is left out. The
// functions return the inner texts ("failed to open zip reader: %w", "failed to open file:
// %w", "failed to write metadata: %w", ...); the caller adds "failed to apply patches: %w".
// applyPatches adds the metadata entry alone.
//
// Files: the temporary file is the program's own, seen by nobody until it is in place, so
// the entries are added to it where it stands (zip::Writer::appendingTo: nothing of the
// package is copied; its entries keep their local headers, and one that is left out keeps
// its bytes where they are, listed nowhere), then it is synced, closed and renamed over the
// destination. On failure the destination stays as it was and the temporary file, no longer
// a whole archive once the entry was begun, is the caller's to remove. ReplicateSinf, where
// it writes, copies the package into a new file (replaceWithArchive).
#pragma once

#include <functional>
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

// A new file beside target for writing (util::DurableFile), created exclusively (no existing
// file or link is opened): "<target>.<random>.tmp", mode 0644 less the umask. Failure: the
// open error.
util::Result<util::DurableFile> createTemporaryBeside(util::OperatingSystem& os, const std::string& target);

// Writes a new archive with fill into a temporary file beside target and, once the writer
// finished and the file is synced and closed, renames it over target (a rename replaces a
// file or a link atomically; nothing is removed first). On every failure the temporary file
// is removed and target is left as it was. Failures: "failed to open file: %w", fill's own,
// "failed to finish zip writer: %w", "failed to sync file: %w", "failed to close file: %w",
// "failed to rename temporary archive: %w".
util::Status replaceWithArchive(util::OperatingSystem& os, const std::string& target,
                                const std::function<util::Status(zip::Writer&)>& fill);

// Renames from over target (a file or a link, replaced atomically) and syncs target's
// directory (util::renameDurably). Failure: "failed to rename temporary archive: %w".
util::Status renameIntoPlace(util::OperatingSystem& os, const std::string& from, const std::string& target);

// The downloaded archive at tmpPath, opened for reading and for the metadata entry to be
// added where it stands; a link put in its place is not followed. Failure: the open error.
util::Result<std::shared_ptr<util::File>> openDownloadedArchive(util::OperatingSystem& os, const std::string& tmpPath);

// The metadata entry alone (no sinfs) added to the ZIP archive at tmpPath where it stands,
// after its entries, once checkCopyable accepted the archive; the archive synced, closed and
// renamed over destinationPath (renameIntoPlace): the package holds the archive's entries in
// central-directory order, less any of the metadata entry's name, then the metadata entry.
// `metadata` is the ticket item's "metadata" dictionary as the store sent it; it is not
// changed. Failures: "failed to open zip reader: %w", "failed to replicate zip: %w"
// (checkCopyable), "failed to open file: %w", "failed to write metadata: %w", "failed to
// finish zip writer: %w", "failed to sync file: %w", "failed to close file: %w", "failed to
// rename temporary archive: %w". Once the entry was begun the file is no longer a whole
// archive: on failure it is the caller's to remove.
util::Status applyPatches(util::OperatingSystem& os, const plist::PlistValue& metadata, const Account& account,
                          const std::string& tmpPath, const std::string& destinationPath);

// The finishing step of Download, on the archive at tmpPath open as `file`
// (openDownloadedArchive) and read by `reader`, so that a caller that examined the archive
// through `reader` first has its central directory read once: the metadata entry
// (applyPatches'), then one entry per sinf at the names ReplicateSinf gives them
// (sinfEntryNames, writeSinfs), the file synced and closed (the reader is closed once the
// writer has taken the archive over), then the archive renamed over destinationPath. The
// package holds the archive's entries less those of the names written, the metadata entry
// and the sinf entries, as ReplicateSinf would leave it, which then has nothing to write.
// Failures: applyPatches' after "failed to open zip reader: %w", the texts of sinfEntryNames
// (after "failed to replicate zip: %w", before anything is written) and of writeSinfs, and
// "failed to rename temporary archive: %w".
util::Status completePackage(util::OperatingSystem& os, util::File& file, zip::Reader& reader,
                             const plist::PlistValue& metadata, const Account& account, const std::vector<Sinf>& sinfs,
                             const std::string& tmpPath, const std::string& destinationPath);
// The same on the archive at tmpPath, opened here (failure: "failed to open zip reader: %w").
util::Status completePackage(util::OperatingSystem& os, const plist::PlistValue& metadata, const Account& account,
                             const std::vector<Sinf>& sinfs, const std::string& tmpPath,
                             const std::string& destinationPath);

// Copies every entry of `reader` that `keep` accepts (all without it) raw into `writer`, in
// central-directory order, headers and stored bytes unchanged. Failures: "failed to open raw
// file: %w", "failed to create raw file: %w", "failed to copy file: %w" (callers add "failed
// to replicate zip: %w").
util::Status replicateZip(zip::Reader& reader, zip::Writer& writer,
                          const std::function<bool(const zip::Entry&)>& keep = nullptr);

// Whether replicateZip could copy every entry of `reader`, checked without writing: each is
// opened raw (its local header where the directory says, with room for its data) and
// checked as the writer's createRaw checks it (zip::checkRawCopy). Failures: "failed
// to open raw file: %w", "failed to create raw file: %w", as replicateZip gives them.
util::Status checkCopyable(zip::Reader& reader);

// Appends "iTunesMetadata.plist" (deflated, no other header field) holding `metadata` with
// "apple-id" and "userName" set to the account's e-mail, as a binary property list.
// An absent dictionary counts as empty. Failures: "failed to create file: %w", "failed to
// marshal data: %w", "failed to write data: %w".
util::Status writeMetadata(const plist::PlistValue& metadata, zip::Writer& writer, const Account& account);

}  // namespace appstore
