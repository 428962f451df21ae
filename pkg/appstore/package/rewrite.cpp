#include "pkg/appstore/package/rewrite.h"

#include <fcntl.h>

#include <set>
#include <string_view>
#include <utility>

#include "pkg/appstore/package/archive.h"
#include "pkg/appstore/package/sinf_names.h"
#include "pkg/util/durable_file.h"

namespace appstore {

util::Status writeMetadata(const plist::PlistValue& metadata, zip::Writer& writer, const Account& account) {
  // Our own copy: the caller's dictionary stays as the store sent it.
  plist::PlistValue dict = metadata;
  if (auto* d = dict.dict()) {
    (*d)["apple-id"] = plist::PlistValue(account.Email);
    (*d)["userName"] = plist::PlistValue(account.Email);
  }

  if (auto ok = writer.create(kMetadataEntryName); !ok)
    return util::fail(util::errorf("failed to create file: %w", ok.error()));

  if (dict.dict() == nullptr)
    return util::fail(
        util::errorf("failed to marshal data: %w",
                     util::errorf("metadata is a %s, not a dictionary", plist::PlistValue::kindName(dict.kind()))));
  auto data = plist::writeBinaryPlist(dict);
  if (!data) return util::fail(util::errorf("failed to marshal data: %w", data.error()));

  if (auto ok = writer.write(*data); !ok) return util::fail(util::errorf("failed to write data: %w", ok.error()));
  return {};
}

std::expected<PackageArchive, ArchiveOpenFailure> openDownloadedArchive(util::OperatingSystem& os,
                                                                        const std::string& tmpPath) {
  return openArchive(os, tmpPath, O_RDWR | O_NOFOLLOW);
}

namespace {

// The metadata entry, with the sinfs (when given) after it at the names ReplicateSinf gives
// them, checked before anything is written. An entry of the archive under one of these names
// is left out of its directory, so that the package holds one entry of each, the one written
// here (as ReplicateSinf replaces an entry of a sinf's name).
util::Status appendEntries(util::File& file, zip::Reader& reader, const plist::PlistValue& metadata,
                           const Account& account, const std::vector<Sinf>* sinfs) {
  // Every entry can be copied as ReplicateSinf copies it, so that a package that no copy can
  // read or write fails here, before it takes the destination's name.
  if (auto ok = checkCopyable(reader); !ok) return util::fail(util::errorf("failed to replicate zip: %w", ok.error()));
  std::vector<std::string> names;
  if (sinfs) {
    auto got = sinfEntryNames(reader, sinfs->size());
    if (!got) return util::fail(got.error());
    names = std::move(*got);
  }
  std::set<std::string_view> written(names.begin(), names.end());
  written.insert(kMetadataEntryName);
  auto writer = zip::Writer::appendingTo(reader, [&](const zip::Entry& e) { return !written.contains(e.name); });
  (void)reader.close();
  if (!writer) return util::fail(util::errorf("failed to open file: %w", writer.error()));

  if (auto ok = writeMetadata(metadata, *writer, account); !ok)
    return util::fail(util::errorf("failed to write metadata: %w", ok.error()));
  if (sinfs) {
    if (auto ok = writeSinfs(*writer, names, *sinfs); !ok) return ok;
  }
  if (auto ok = writer->finish(); !ok) return util::fail(util::errorf("failed to finish zip writer: %w", ok.error()));
  if (auto ok = file.Sync(); !ok) return util::fail(util::errorf("failed to sync file: %w", ok.error()));
  if (auto ok = file.Close(); !ok) return util::fail(util::errorf("failed to close file: %w", ok.error()));
  return {};
}

}  // namespace

util::Status finishPackage(util::OperatingSystem& os, PackageArchive& archive, const plist::PlistValue& metadata,
                           const Account& account, const std::vector<Sinf>* sinfs, const std::string& tmpPath,
                           const std::string& destinationPath) {
  if (auto ok = appendEntries(*archive.file, archive.reader, metadata, account, sinfs); !ok) return ok;
  // A rename replaces a file or a link atomically; the folder is synced after it.
  if (auto ok = util::renameDurably(os, tmpPath, destinationPath); !ok)
    return util::fail(util::errorf("failed to rename temporary archive: %w", ok.error()));
  return {};
}

util::Status completePackage(util::OperatingSystem& os, PackageArchive& archive, const plist::PlistValue& metadata,
                             const Account& account, const std::vector<Sinf>& sinfs, const std::string& tmpPath,
                             const std::string& destinationPath) {
  return finishPackage(os, archive, metadata, account, &sinfs, tmpPath, destinationPath);
}

}  // namespace appstore
