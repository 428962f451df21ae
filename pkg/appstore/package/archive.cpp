/*
 * Opens a package archive and copies or checks its entries raw. openArchive pairs the opened file
 * with a ZIP reader on its descriptor. replicateZip and checkCopyable then walk the reader's
 * entries in directory order: the first copies each accepted entry through the writer, and the
 * second only opens each entry raw and applies the writer's checks, so a copy can be vetted before
 * anything is written.
 */
#include "pkg/appstore/package/archive.h"

#include <utility>

namespace appstore {

std::expected<PackageArchive, ArchiveOpenFailure> openArchive(util::OperatingSystem& os, const std::string& path,
                                                              int flags) {
  auto file = os.OpenFile(path, flags, 0);
  // Here the path itself could not be opened, so fileOpened stays false.
  if (!file) return std::unexpected(ArchiveOpenFailure{util::errorf("failed to open zip reader: %w", file.error())});
  auto reader = zip::Reader::fromFd((*file)->fd());
  // The file opened but its directory could not be read, so fileOpened is set to let callers tell
  // a non-archive apart.
  if (!reader)
    return std::unexpected(ArchiveOpenFailure{util::errorf("failed to open zip reader: %w", reader.error()), true});
  return PackageArchive{std::move(*file), std::move(*reader)};
}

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

}  // namespace appstore
