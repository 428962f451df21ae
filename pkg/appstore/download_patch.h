// The rewrite of a downloaded package: every entry copied raw, then the store's
// metadata entry "iTunesMetadata.plist" appended.
//
// How Download uses it, after the package has been streamed to "<destination>.tmp":
//
//   const http::PlistValue* metadata = item.find("metadata");   // the ticket item's dictionary
//   if (auto ok = applyPatches(os, metadata ? *metadata : http::PlistValue(), input.Account,
//                              tmpPath, destinationPath); !ok)
//     return util::fail(util::errorf("failed to apply patches: %w", ok.error()));
//
// applyPatches returns the inner texts ("failed to open zip reader: %w", "failed to open
// file: %w", "failed to replicate zip: %w", "failed to write metadata: %w", ...); the
// caller adds "failed to apply patches: %w". It leaves the temporary file in place (the
// caller removes it) and, on failure, a partly written destination.
//
// Files: the temporary file is opened read-only; the destination write-only, created with
// mode 0644 when missing. Finishing the archive cuts the file at its end, so no bytes of an
// earlier, longer file stay behind it (the writer is finished on every path, failures
// included). Entries are streamed; no whole entry is held in memory.
#pragma once

#include <string>

#include "pkg/appstore/appstore.h"
#include "pkg/http/plist.h"
#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/util/zip.h"

namespace appstore {

// The name of the metadata entry.
inline constexpr const char* kMetadataEntryName = "iTunesMetadata.plist";

// Reads the ZIP archive at tmpPath and writes to destinationPath every entry raw, in
// central-directory order, followed by the metadata entry (writeMetadata). `metadata` is
// the ticket item's "metadata" dictionary as the store sent it; it is not changed.
util::Status applyPatches(util::OperatingSystem& os, const http::PlistValue& metadata, const Account& account,
                          const std::string& tmpPath, const std::string& destinationPath);

// Copies every entry of `reader` raw into `writer`, in central-directory order, headers and
// stored bytes unchanged. Failures: "failed to open raw file: %w", "failed to create raw
// file: %w", "failed to copy file: %w" (callers add "failed to replicate zip: %w").
util::Status replicateZip(util::zip::Reader& reader, util::zip::Writer& writer);

// Appends "iTunesMetadata.plist" (deflated, no other header field) holding `metadata` with
// "apple-id" and "userName" set to the account's e-mail, as a binary property list.
// An absent dictionary counts as empty. Failures: "failed to create file: %w", "failed to
// marshal data: %w", "failed to write data: %w".
util::Status writeMetadata(const http::PlistValue& metadata, util::zip::Writer& writer, const Account& account);

}  // namespace appstore
