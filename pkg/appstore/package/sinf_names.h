// ReplicateSinf: writes the account's signature data (sinfs) into a downloaded package.
//
// The sinfs go to "Payload/<bundle>.app/<path>" for each path of the package's
// ".app/SC_Info/Manifest.plist", one per sinf, or, without a manifest, the first sinf to
// "Payload/<bundle>.app/SC_Info/<CFBundleExecutable>.sinf" (sinfEntryNames). A package that
// holds each of them at its name, once, as Download leaves it, is left as it is: nothing is
// written. Any other is rewritten into a new file beside it (created exclusively, see
// replaceWithArchive): every entry copied raw except those under the sinf names, then one
// deflated entry per sinf, so that an entry of such a name is replaced, never doubled. Once
// finished, synced and closed, that file is renamed over the package (no removal first).
//
// Failures, outermost text first:
//   "failed to open zip reader"            (plain: no cause, no prefix; nothing created)
//   "failed to replicate zip: %w"          (raw copy, texts of replicateZip, checked first)
//   "failed to read bundle name: %w"       around "could not read bundle name" or "bundle name
//                                          %q leaves the payload folder"
//   "failed to read manifest plist: %w"    around "failed to open file: %w",
//   "failed to read info plist: %w"          "failed to copy data: %w" (also for an entry
//                                          above 16 MiB) or "failed to unmarshal data: %w"
//                                          (also for one standing for more than 262,144 values)
//   "failed to replicate sinf: %w"         around "failed to zip sinfs: %w" (around "slices have
//                                          different lengths" or "sinf paths %q and %q name the
//                                          same file": "." and empty elements, a trailing slash
//                                          and a backslash for "/" make no other file, case
//                                          does), "sinf path %q leaves the app bundle",
//                                          "executable name %q leaves the app bundle",
//                                          "failed to create file: %w",
//                                          "failed to write data: %w" or "no sinf to write"
//   "package %q stays locked by another program" (a cleaner of download temporaries holds it
//                                          for over 2 s; see temporaries.h)
//   "failed to open file: %w"              (the temporary archive)
//   "failed to finish zip writer: %w", "failed to sync file: %w", "failed to close file: %w",
//   "failed to rename temporary archive: %w"
// On every failure the package stays untouched and no temporary file remains.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/appstore/appstore.h"
#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/zip/zip.h"

namespace appstore {

util::Status replicateSinf(util::OperatingSystem& os, const ReplicateSinfInput& input);

// The names of the entries that ReplicateSinf writes into the package that reader reads, in
// the order of the sinfs they take: one per manifest path, or without a manifest one for the
// first sinf. sinfCount is the number of sinfs given (nullopt: as many as the package
// expects). Reads the bundle name, the manifest and the Info.plist and checks the names,
// without writing; the failures are ReplicateSinf's texts above, from "failed to read bundle
// name: %w" to "failed to replicate sinf: %w" (not those of writing an entry). Download runs
// it on the downloaded archive, with the ticket's sinfs, and writes the sinfs there itself
// (writeSinfs) before that takes the destination's name.
util::Result<std::vector<std::string>> sinfEntryNames(zip::Reader& reader, std::optional<size_t> sinfCount);

// Appends one entry per name (sinfEntryNames) holding the sinf of the same place, deflated,
// with no header field besides the name. Failures: "failed to replicate sinf: %w" around
// "failed to create file: %w" or "failed to write data: %w".
util::Status writeSinfs(zip::Writer& writer, const std::vector<std::string>& names, const std::vector<Sinf>& sinfs);

}  // namespace appstore
