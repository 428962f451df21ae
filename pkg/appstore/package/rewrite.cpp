#include "pkg/appstore/package/rewrite.h"

#include <fcntl.h>

#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "pkg/appstore/package/sinf_names.h"

namespace appstore {

util::Status replicateZip(zip::Reader& reader, zip::Writer& writer,
                          const std::function<bool(const zip::Entry&)>& keep) {
  const size_t count = reader.entries().size();
  for (size_t i = 0; i < count; ++i) {
    if (keep && !keep(reader.entries()[i])) continue;
    auto source = reader.openRaw(i);
    if (!source) return util::fail(util::errorf("failed to open raw file: %w", source.error()));
    if (auto ok = writer.createRaw(*source); !ok)
      return util::fail(util::errorf("failed to create raw file: %w", ok.error()));
    if (auto ok = writer.writeFrom(*source); !ok)
      return util::fail(util::errorf("failed to copy file: %w", ok.error()));
  }
  // The writer copies runs of unchanged entries in one go: the last run ends here.
  if (auto ok = writer.flush(); !ok) return util::fail(util::errorf("failed to copy file: %w", ok.error()));
  return {};
}

util::Status checkCopyable(zip::Reader& reader) {
  const size_t count = reader.entries().size();
  for (size_t i = 0; i < count; ++i) {
    auto source = reader.openRaw(i);
    if (!source) return util::fail(util::errorf("failed to open raw file: %w", source.error()));
    if (auto ok = zip::checkRawCopy(source->entry()); !ok)
      return util::fail(util::errorf("failed to create raw file: %w", ok.error()));
  }
  return {};
}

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

util::Result<util::DurableFile> createTemporaryBeside(util::OperatingSystem& os, const std::string& target) {
  return util::DurableFile::create(os, target, 0644);
}

util::Status renameIntoPlace(util::OperatingSystem& os, const std::string& from, const std::string& target) {
  if (auto ok = util::renameDurably(os, from, target); !ok)
    return util::fail(util::errorf("failed to rename temporary archive: %w", ok.error()));
  return {};
}

util::Status replaceWithArchive(util::OperatingSystem& os, const std::string& target,
                                const std::function<util::Status(zip::Writer&)>& fill) {
  auto tmp = createTemporaryBeside(os, target);
  if (!tmp) return util::fail(util::errorf("failed to open file: %w", tmp.error()));
  // Declared after the temporary, so that an unfinished writer lets go of the descriptor
  // before the temporary closes it.
  std::optional<zip::Writer> writer;
  auto started = zip::Writer::onFd(tmp->file().fd());
  if (!started) return util::fail(util::errorf("failed to open file: %w", started.error()));
  writer.emplace(std::move(*started));
  if (auto ok = fill(*writer); !ok) return ok;
  if (auto ok = writer->finish(); !ok) return util::fail(util::errorf("failed to finish zip writer: %w", ok.error()));
  if (auto ok = tmp->commit(); !ok) {
    const util::PathError* step = util::pathErrorOf(ok.error());
    const std::string op = step ? step->op : "";
    const char* text = op == "sync"    ? "failed to sync file: %w"
                       : op == "close" ? "failed to close file: %w"
                                       : "failed to rename temporary archive: %w";
    return util::fail(util::errorf(text, ok.error()));
  }
  return {};
}

util::Result<std::shared_ptr<util::File>> openDownloadedArchive(util::OperatingSystem& os, const std::string& tmpPath) {
  return os.OpenFile(tmpPath, O_RDWR | O_NOFOLLOW, 0);
}

namespace {

// The metadata entry, with the sinfs (when given) after it at the names
// ReplicateSinf gives them, checked before anything is written. An entry of the archive
// under one of these names is left out of its directory, so that the package holds one entry
// of each, the one written here (as ReplicateSinf replaces an entry of a sinf's name).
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

// Runs step on the downloaded archive at tmpPath, open for reading and writing; the file
// outlives the reader and the writer.
util::Status withArchive(util::OperatingSystem& os, const std::string& tmpPath,
                         const std::function<util::Status(util::File&, zip::Reader&)>& step) {
  auto file = openDownloadedArchive(os, tmpPath);
  if (!file) return util::fail(util::errorf("failed to open zip reader: %w", file.error()));
  auto reader = zip::Reader::fromFd((*file)->fd());
  if (!reader) return util::fail(util::errorf("failed to open zip reader: %w", reader.error()));
  return step(**file, *reader);
}

}  // namespace

util::Status applyPatches(util::OperatingSystem& os, const plist::PlistValue& metadata, const Account& account,
                          const std::string& tmpPath, const std::string& destinationPath) {
  auto added = withArchive(os, tmpPath, [&](util::File& file, zip::Reader& reader) {
    return appendEntries(file, reader, metadata, account, nullptr);
  });
  if (!added) return added;
  return renameIntoPlace(os, tmpPath, destinationPath);
}

util::Status completePackage(util::OperatingSystem& os, util::File& file, zip::Reader& reader,
                             const plist::PlistValue& metadata, const Account& account, const std::vector<Sinf>& sinfs,
                             const std::string& tmpPath, const std::string& destinationPath) {
  if (auto ok = appendEntries(file, reader, metadata, account, &sinfs); !ok) return ok;
  return renameIntoPlace(os, tmpPath, destinationPath);
}

util::Status completePackage(util::OperatingSystem& os, const plist::PlistValue& metadata, const Account& account,
                             const std::vector<Sinf>& sinfs, const std::string& tmpPath,
                             const std::string& destinationPath) {
  return withArchive(os, tmpPath, [&](util::File& file, zip::Reader& reader) {
    return completePackage(os, file, reader, metadata, account, sinfs, tmpPath, destinationPath);
  });
}

}  // namespace appstore
