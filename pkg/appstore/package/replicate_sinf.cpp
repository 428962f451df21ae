#include <fcntl.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/appstore/package/archive.h"
#include "pkg/appstore/package/package.h"
#include "pkg/appstore/package/sinf_names.h"
#include "pkg/appstore/package/temporaries.h"
#include "pkg/zip/zip.h"

namespace appstore {

namespace {

// Whether entry `index` holds exactly `data`: its announced size first, then its bytes (the
// reader hands out no more than it announces, and checks the CRC-32 at the end).
bool entryHolds(zip::Reader& reader, size_t index, const std::string& data) {
  if (reader.entries()[index].uncompressedSize != data.size()) return false;
  auto entry = reader.openEntry(index);
  if (!entry) return false;
  auto bytes = entry->readAll();
  return bytes && *bytes == data;
}

// Whether the package holds each sinf at its name, once, and nothing else under those names.
bool holdsTheseSinfs(zip::Reader& reader, const std::vector<std::string>& names, const std::vector<Sinf>& sinfs) {
  const auto& entries = reader.entries();
  for (size_t n = 0; n < names.size(); ++n) {
    size_t found = 0, at = 0;
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].name == names[n]) ++found, at = i;
    if (found != 1 || !entryHolds(reader, at, sinfs[n].Data)) return false;
  }
  return true;
}

// Everything the temporary archive holds: the package's entries copied raw, less those
// under the sinf names, then one entry per sinf name holding that sinf.
util::Status writeArchive(zip::Reader& reader, zip::Writer& writer, const std::vector<std::string>& names,
                          const std::vector<Sinf>& sinfs) {
  const std::set<std::string_view> replaced(names.begin(), names.end());
  if (auto ok = replicateZip(reader, writer, [&](const zip::Entry& e) { return !replaced.contains(e.name); }); !ok)
    return util::fail(util::errorf("failed to replicate zip: %w", ok.error()));
  return writeSinfs(writer, names, sinfs);
}

}  // namespace

util::Status replicateSinf(util::OperatingSystem& os, const std::vector<Sinf>& sinfs, const std::string& packagePath) {
  // The package. The application looks for exactly these words, so no cause is added.
  auto package = openArchive(os, packagePath, O_RDONLY);
  if (!package) return util::fail(util::newError("failed to open zip reader"));
  zip::Reader& reader = package->reader;

  // What the copy would refuse, then the names the sinfs take, all before anything is
  // written. A package that holds exactly these sinfs at their names, as Download leaves
  // it, stays as it is.
  if (auto ok = checkCopyable(reader); !ok) return util::fail(util::errorf("failed to replicate zip: %w", ok.error()));
  auto names = sinfEntryNames(reader, sinfs.size());
  if (!names) return util::fail(names.error());
  if (holdsTheseSinfs(reader, *names, sinfs)) return {};

  // The package was synced when it was written and is replaced below: its pages are
  // dropped as they are copied, and the new file takes up that memory.
  reader.dropPagesOnceCopied();
  // Held while the temporary archive beside it exists, so that a download of this package
  // meanwhile does not take that archive for a killed one's (released as the package closes).
  if (auto held = holdPackage(os, *package->file, packagePath); !held) return held;

  // Everything goes into a new file beside the package, which replaces the package by
  // a rename once it is finished, synced and closed. On failure that file is removed and the
  // package stays as it was.
  util::Status result = replaceWithArchive(
      os, packagePath, [&](zip::Writer& writer) { return writeArchive(reader, writer, *names, sinfs); });
  (void)reader.close();
  (void)package->file->Close();
  return result;
}

}  // namespace appstore
