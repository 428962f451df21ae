#include "pkg/appstore/download_patch.h"

#include <fcntl.h>

#include <memory>
#include <utility>

namespace appstore {

namespace {

// The first failure of a sequence of steps wins; later ones (clean-up) are dropped.
void keepFirst(util::Status& first, util::Status next) {
  if (first && !next) first = std::move(next);
}

}  // namespace

util::Status replicateZip(util::zip::Reader& reader, util::zip::Writer& writer) {
  const size_t count = reader.entries().size();
  for (size_t i = 0; i < count; ++i) {
    auto source = reader.openRaw(i);
    if (!source) return util::fail(util::errorf("failed to open raw file: %w", source.error()));
    if (auto ok = writer.createRaw(*source); !ok)
      return util::fail(util::errorf("failed to create raw file: %w", ok.error()));
    if (auto ok = writer.writeFrom(*source); !ok)
      return util::fail(util::errorf("failed to copy file: %w", ok.error()));
  }
  return {};
}

util::Status writeMetadata(const http::PlistValue& metadata, util::zip::Writer& writer, const Account& account) {
  // Our own copy: the caller's dictionary stays as the store sent it.
  http::PlistValue dict = metadata;
  if (auto* d = dict.dict()) {
    (*d)["apple-id"] = http::PlistValue(account.Email);
    (*d)["userName"] = http::PlistValue(account.Email);
  }

  if (auto ok = writer.create(kMetadataEntryName); !ok)
    return util::fail(util::errorf("failed to create file: %w", ok.error()));

  if (dict.dict() == nullptr)
    return util::fail(util::errorf("failed to marshal data: %w",
                                   util::errorf("metadata is a %s, not a dictionary",
                                                http::PlistValue::kindName(dict.kind()))));
  auto data = http::writeBinaryPlist(dict);
  if (!data) return util::fail(util::errorf("failed to marshal data: %w", data.error()));

  if (auto ok = writer.write(*data); !ok) return util::fail(util::errorf("failed to write data: %w", ok.error()));
  return {};
}

util::Status applyPatches(util::OperatingSystem& os, const http::PlistValue& metadata, const Account& account,
                          const std::string& tmpPath, const std::string& destinationPath) {
  // 1. The downloaded archive. The file outlives the reader that reads through it.
  auto source = os.OpenFile(tmpPath, O_RDONLY, 0);
  if (!source) return util::fail(util::errorf("failed to open zip reader: %w", source.error()));
  auto reader = util::zip::Reader::fromFd((*source)->fd());
  if (!reader) return util::fail(util::errorf("failed to open zip reader: %w", reader.error()));

  // 2. The destination. Not truncated at open (on ext4 that forces the whole archive to
  // disk at close); finishing the writer cuts an earlier, longer file at the archive's end.
  auto dest = os.OpenFile(destinationPath, O_WRONLY | O_CREAT, 0644);
  if (!dest) {
    (void)reader->close();
    return util::fail(util::errorf("failed to open file: %w", dest.error()));
  }
  auto writer = util::zip::Writer::onFd((*dest)->fd());
  if (!writer) {
    (void)reader->close();
    (void)(*dest)->Close();
    return util::fail(util::errorf("failed to open file: %w", writer.error()));
  }

  // 3. and 4. The copy and the metadata entry.
  util::Status result = replicateZip(*reader, *writer);
  if (!result) {
    result = util::fail(util::errorf("failed to replicate zip: %w", result.error()));
  } else if (auto ok = writeMetadata(metadata, *writer, account); !ok) {
    result = util::fail(util::errorf("failed to write metadata: %w", ok.error()));
  }

  // 5. Finish the archive and close the destination on every path, then the source.
  // A failure here means the package is unusable, so it is reported, not dropped.
  if (auto ok = writer->finish(); !ok)
    keepFirst(result, util::fail(util::errorf("failed to finish zip writer: %w", ok.error())));
  if (auto ok = (*dest)->Close(); !ok)
    keepFirst(result, util::fail(util::errorf("failed to close file: %w", ok.error())));
  (void)reader->close();
  return result;
}

}  // namespace appstore
