// The ZIP reader and the package rewrite after a download; the input is the downloaded
// archive.
//
// Reader: every entry is read to its end, decompressed and as stored. An entry that reads to
// its end gave exactly the size the central directory announces, and never more than that on
// the way.
//
// Rewrite: completePackage, Download's finishing step, appends the metadata entry and two
// sinfs to the archive in place (opened as Download opens it) and renames it, then
// replicateSinf runs on the package. What
// succeeds must leave a readable archive with the original entries in order, less those of
// the names it writes, then one entry of each name written; no new entry may leave the app
// bundle, and ReplicateSinf may neither refuse nor change the package that Download finished.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/appstore/package/package.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/zip/zip.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/machine_os.h"
#include "tests/support/whole_file.h"

namespace {

void readThrough(util::Result<zip::EntryReader> opened, uint64_t announced, const char* what) {
  if (!opened) return;
  char buf[16384];
  uint64_t total = 0;
  for (;;) {
    auto n = opened->read(buf, sizeof buf);
    if (!n) return;
    if (*n == 0) break;
    total += *n;
    fuzz::check(total <= announced, what);
  }
  fuzz::check(total == announced, what);
  (void)zip::stripZip64Extra(opened->localExtra());
}

void readAll(const std::string& path) {
  auto reader = zip::Reader::openFile(testsupport::machineOS(), path);
  if (!reader) return;
  const auto entries = reader->entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    (void)zip::stripZip64Extra(entries[i].centralExtra);
    readThrough(reader->openEntry(i), entries[i].uncompressedSize, "decompressed bytes differ from the announced size");
    readThrough(reader->openRaw(i), entries[i].compressedSize, "stored bytes differ from the announced size");
  }
  fuzz::check(reader->close().has_value(), "the reader does not close");
}

// Inside "Payload/" and without a ".." element (either slash separates).
bool insideBundle(std::string_view name) {
  if (!name.starts_with("Payload/")) return false;
  for (size_t at = 0; (at = name.find("..", at)) != std::string_view::npos; at += 2) {
    const bool starts = at == 0 || name[at - 1] == '/' || name[at - 1] == '\\';
    const bool ends = at + 2 == name.size() || name[at + 2] == '/' || name[at + 2] == '\\';
    if (starts && ends) return false;
  }
  return true;
}

std::vector<std::string> names(const std::string& path) {
  auto reader = zip::Reader::openFile(testsupport::machineOS(), path);
  fuzz::check(reader.has_value(), "a rewritten package is not a readable archive");
  std::vector<std::string> out;
  for (const auto& e : reader->entries()) out.push_back(e.name);
  return out;
}

void rewrite(const std::string& download) {
  static auto os = util::NewOperatingSystem();
  const std::string package = fuzz::scratch() / "app.ipa";
  (void)os->Remove(package);
  auto source = zip::Reader::openFile(testsupport::machineOS(), download);
  const plist::PlistValue metadata(plist::PlistValue::Dict{{"bundleDisplayName", "Fuzz"}, {"itemId", 1}});
  appstore::Account account;
  account.Email = "fuzz@store.fuzz.test";
  const std::vector<appstore::Sinf> sinfs = {{1, "first sinf"}, {2, "second sinf"}};
  auto archive = appstore::openDownloadedArchive(*os, download);
  if (!archive || !appstore::completePackage(*os, *archive, metadata, account, sinfs, download, package)) return;
  fuzz::check(source.has_value(), "a package that is not an archive was rewritten");
  const auto before = names(package);
  // The new entries: the last metadata entry (no sinf takes its name) and the sinfs after it.
  const auto last = std::find(before.rbegin(), before.rend(), appstore::kMetadataEntryName);
  fuzz::check(last != before.rend(), "the rewrite holds no metadata entry");
  const size_t added = static_cast<size_t>(std::distance(before.begin(), last.base())) - 1;
  const std::set<std::string> written(before.begin() + static_cast<ptrdiff_t>(added), before.end());
  fuzz::check(written.size() == before.size() - added, "the rewrite wrote one name twice");
  std::vector<std::string> kept;
  for (const auto& e : source->entries())
    if (!written.contains(e.name)) kept.push_back(e.name);
  fuzz::check(kept == std::vector<std::string>(before.begin(), before.begin() + static_cast<ptrdiff_t>(added)),
              "the rewrite does not hold the entries of other names, in their order, before its own");
  for (size_t i = added + 1; i < before.size(); ++i)
    fuzz::check(insideBundle(before[i]), "a sinf entry leaves the app bundle");

  auto bytes = testsupport::readWholeFile(package);
  fuzz::check(bytes.has_value(), "the package cannot be read");
  auto replicated = appstore::replicateSinf(*os, sinfs, package);
  fuzz::check(replicated.has_value(), "ReplicateSinf refused a package that Download finished");
  auto after = testsupport::readWholeFile(package);
  fuzz::check(after.has_value() && *after == *bytes, "ReplicateSinf changed a package that Download finished");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string download = fuzz::scratch() / "app.ipa.tmp";
  fuzz::check(testsupport::writeWholeFile(download, fuzz::bytes(data, size), 0600).has_value(),
              "cannot write the download");
  readAll(download);
  rewrite(download);
  return 0;
}
