// The metadata entry added to a downloaded package, on real files, read back
// with python's zipfile and plistlib and with unzip.
#include "pkg/appstore/package/rewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "pkg/appstore/package/archive.h"
#include "pkg/appstore/package/package.h"
#include "pkg/appstore/package/temporaries.h"
#include "tests/pkg/appstore/package/finish_package.h"
#include "tests/pkg/appstore/package/package_fixture.h"
#include "tests/support/machine_os.h"
#include "tests/support/sync_log.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pkgtest;
using plist::PlistValue;

mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Where the archive's central directory starts (its end record, or its Zip64 end record).
uint64_t directoryOffset(const std::string& archive) {
  auto le = [&](size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(archive[at + i]);
    return v;
  };
  const size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  const size_t end64 = archive.rfind(std::string("PK\x06\x06", 4), end);
  if (end64 != std::string::npos && end - end64 == 56 + 20) return le(end64 + 48, 8);
  return le(end + 16, 4);
}

appstore::Account account() {
  appstore::Account a;
  a.Email = "jo@example.com";
  a.Name = "Jo Doe";
  return a;
}

// The ticket's metadata dictionary, with an "apple-id" that the rewrite must replace.
PlistValue storeMetadata() {
  PlistValue::Dict nested{{"list", PlistValue(PlistValue::Array{PlistValue(1), PlistValue("b")})}};
  return PlistValue(PlistValue::Dict{
      {"apple-id", PlistValue("someone-else@example.com")},
      {"bundleShortVersionString", PlistValue("1.2")},
      {"itemId", PlistValue(int64_t{42})},
      {"isFree", PlistValue(true)},
      {"rating", PlistValue(4.5)},
      {"artwork", PlistValue(PlistValue::Bytes{0, 1, 254, 255})},
      {"nested", PlistValue(std::move(nested))},
      // Strings with NUL bytes come out whole, in the ASCII and in the UTF-16 form.
      {"withNul", PlistValue(std::string("a\0b", 3))},
      {std::string("caf\xc3\xa9\0", 6), PlistValue(std::string("\0\xc3\xbc\0", 4))},
  });
}

// What python should read back: the store's keys plus the account's e-mail twice.
json expectedMetadata() {
  return json{{"apple-id", "jo@example.com"},
              {"userName", "jo@example.com"},
              {"bundleShortVersionString", "1.2"},
              {"itemId", 42},
              {"isFree", true},
              {"rating", 4.5},
              {"artwork", {{"data", "0001feff"}}},
              {"nested", {{"list", {1, "b"}}}},
              {"withNul", std::string("a\0b", 3)},
              {std::string("caf\xc3\xa9\0", 6), std::string("\0\xc3\xbc\0", 4)}};
}

void expectMetadataEntry(const json& e) {
  EXPECT_EQ(e["name"], "iTunesMetadata.plist");
  EXPECT_EQ(e["method"], 8);
  EXPECT_EQ(e["date_time"], json({1980, 0, 0, 0, 0, 0}));
  EXPECT_EQ(e["extra"], "");
  EXPECT_EQ(e["comment"], "");
  EXPECT_EQ(e["external_attr"], 0);
  EXPECT_EQ(e["plist_format"], "binary");
  EXPECT_EQ(e["plist"], expectedMetadata());
}

struct Source {
  const char* what;
  std::function<void(const testsupport::TempDir&, const std::string& path)> make;
};

// Stored and deflated entries with header fields worth keeping, and an entry named like
// the metadata entry, which the package's own replaces.
void pythonPackage(const testsupport::TempDir&, const std::string& path) {
  makePackage(path, json::array({
                        {{"name", "Payload/"}, {"method", "stored"}, {"external_attr", 0x41ed0010}},
                        {{"name", "Payload/Foo.app/Foo"},
                         {"noise", 200000},
                         {"method", "stored"},
                         {"external_attr", 0x81ed0000},
                         {"comment", "the executable"}},
                        {{"name", "Payload/Foo.app/big.txt"},
                         {"text", std::string(300000, 'z')},
                         {"date_time", {1999, 12, 31, 23, 59, 58}},
                         {"extra", "feca0300616263"}},
                        {{"name", "iTunesMetadata.plist"}, {"text", "an older copy"}},
                        {{"name", "Payload/Foo.app/empty"}, {"text", ""}, {"method", "deflated"}},
                        {{"name",
                          "Payload/Foo.app/gr\xc3\xbc\xc3\x9f"
                          "e.txt"},
                         {"text", "utf-8 name"}},
                    }));
}

// Packages made by Info-ZIP: `zip -fz` writes Zip64 blocks for every entry; writing to a pipe
// gives data descriptors (zip 3.0 cannot do both at once: its streamed Zip64 archive is unreadable).
void infoZipPackage(const testsupport::TempDir& dir, const std::string& path, bool streamed) {
  std::filesystem::create_directories(dir / "src/Payload/Foo.app");
  writeFile(dir / "src/Payload/Foo.app/Foo", sinfBytes(3, 150000));
  writeFile(dir / "src/Payload/Foo.app/notes.txt", std::string(100000, 'n'));
  std::string files = "Payload/Foo.app/Foo Payload/Foo.app/notes.txt";
  std::string cmd = streamed ? "cd " + quote(dir / "src") + " && zip -q - " + files + " | cat > " + quote(path)
                             : "cd " + quote(dir / "src") + " && zip -q -fz " + quote(path) + " " + files;
  auto r = run(cmd);
  ASSERT_EQ(r.status, 0) << r.output;
}

// A package from python's zipfile with entries added by Info-ZIP, which writes "version
// needed 10" for stored entries: some local headers come out as stored (copied in runs with
// their entry's bytes), others are rewritten.
void mixedPackage(const testsupport::TempDir& dir, const std::string& path) {
  pythonPackage(dir, path);
  std::filesystem::create_directories(dir / "add/Payload/Foo.app");
  writeFile(dir / "add/Payload/Foo.app/stored.bin", sinfBytes(5, 40000));
  writeFile(dir / "add/Payload/Foo.app/deflated.txt", std::string(40000, 'd'));
  auto r = run("cd " + quote(dir / "add") + " && zip -q -0 " + quote(path) + " Payload/Foo.app/stored.bin && zip -q " +
               quote(path) + " Payload/Foo.app/deflated.txt");
  ASSERT_EQ(r.status, 0) << r.output;
}

// The downloads the rewrite is tried on: from python's zipfile and from Info-ZIP.
const std::vector<Source>& downloads() {
  static const std::vector<Source> sources = {
      {"python zipfile, stored and deflated", pythonPackage},
      {"python zipfile and Info-ZIP entries (unchanged and rewritten headers)", mixedPackage},
      {"zip -fz (Zip64 blocks)", [](auto& d, auto& p) { infoZipPackage(d, p, false); }},
      {"zip to a pipe (data descriptors)", [](auto& d, auto& p) { infoZipPackage(d, p, true); }},
  };
  return sources;
}

TEST(ApplyPatches, KeepsEveryEntryAndAppendsTheMetadataLast) {
  auto os = util::NewOperatingSystem();
  for (const auto& source : downloads()) {
    SCOPED_TRACE(source.what);
    testsupport::TempDir dir;
    std::string tmp = dir / "app.ipa.tmp", dest = dir / "app.ipa";
    source.make(dir, tmp);
    json before = dump(tmp);
    ASSERT_FALSE(before["entries"].empty());
    const std::string tmpBytes = readFile(tmp);

    const uint64_t directoryAt = directoryOffset(tmpBytes);
    struct stat downloaded {};
    ASSERT_EQ(::stat(tmp.c_str(), &downloaded), 0);

    PlistValue metadata = storeMetadata();
    const PlistValue original = metadata;
    auto ok = applyPatches(*os, metadata, account(), tmp, dest);
    ASSERT_TRUE(ok) << ok.error().text();

    json after = dump(dest);
    json kept = before;
    kept["entries"] = json::array();
    for (const auto& e : before["entries"])
      if (e["name"] != "iTunesMetadata.plist") kept["entries"].push_back(e);
    ASSERT_EQ(after["entries"].size(), kept["entries"].size() + 1);
    expectCopied(kept, after);
    expectMetadataEntry(after["entries"].back());

    EXPECT_EQ(run("unzip -tqq " + quote(dest)).status, 0);
    // The metadata entry is added to the download where it stands: the same file, renamed,
    // whose entries and local headers are the downloaded bytes.
    struct stat finished {};
    ASSERT_EQ(::stat(dest.c_str(), &finished), 0);
    EXPECT_EQ(finished.st_ino, downloaded.st_ino) << "the download was copied instead of renamed";
    EXPECT_FALSE(exists(tmp));
    EXPECT_TRUE(readFile(dest).compare(0, directoryAt, tmpBytes, 0, directoryAt) == 0)
        << "the entries before the central directory changed";
    EXPECT_EQ(metadata, original) << "the caller's dictionary is not changed";
    EXPECT_EQ(std::filesystem::status(dest).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644 & ~currentUmask()))
        << "created with mode 0644 (less the umask)";
  }
}

// The package that Download and ReplicateSinf leave is the one they left when the metadata
// entry was added by a copy of the download (every entry but one of the metadata entry's
// name copied raw into a new archive, then the metadata entry): ReplicateSinf's copy writes
// every header anew, byte for byte.
TEST(ApplyPatches, TheFinishedPackageIsTheOneACopyOfTheDownloadGave) {
  auto os = util::NewOperatingSystem();
  const std::vector<appstore::Sinf> sinfs = {{1, sinfBytes(1)}};
  for (const auto& source : downloads()) {
    SCOPED_TRACE(source.what);
    testsupport::TempDir dir;
    const std::string tmp = dir / "a.ipa.tmp", inPlace = dir / "a.ipa", copied = dir / "copied.ipa";
    source.make(dir, tmp);
    // With an Info.plist, ReplicateSinf has a bundle to write the sinf into.
    auto added = run("cd " + quote(dir.path()) +
                     " && mkdir -p Payload/Foo.app && printf '<plist><dict><key>"
                     "CFBundleExecutable</key><string>Foo</string></dict></plist>' > Payload/Foo.app/Info.plist && "
                     "zip -q " +
                     quote(tmp) + " Payload/Foo.app/Info.plist");
    ASSERT_EQ(added.status, 0) << added.output;

    {
      auto reader = zip::Reader::openFile(testsupport::machineOS(), tmp);
      ASSERT_TRUE(reader) << reader.error().text();
      auto copy = appstore::replaceWithArchive(*os, copied, [&](zip::Writer& writer) -> util::Status {
        auto notMetadata = [](const zip::Entry& e) { return e.name != appstore::kMetadataEntryName; };
        if (auto ok = appstore::replicateZip(*reader, writer, notMetadata); !ok) return ok;
        return appstore::writeMetadata(storeMetadata(), writer, account());
      });
      ASSERT_TRUE(copy) << copy.error().text();
    }
    auto ok = applyPatches(*os, storeMetadata(), account(), tmp, inPlace);
    ASSERT_TRUE(ok) << ok.error().text();
    for (const std::string& package : {copied, inPlace}) {
      auto replicated = appstore::replicateSinf(*os, sinfs, package);
      ASSERT_TRUE(replicated) << replicated.error().text();
    }
    const std::string want = readFile(copied), got = readFile(inPlace);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the packages differ from byte "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
  }
}

// A crash at any moment leaves the old package or the new one, whether the metadata entry
// is added in place or a copy is written: the new file is synced beside the package, and
// its folder after the rename.
TEST(ApplyPatches, BothWaysReplaceThePackageDurably) {
  auto os = util::NewOperatingSystem();
  testsupport::TempDir dir;
  const std::string tmp = dir / "a.ipa.tmp", dest = dir / "a.ipa";
  makePackage(tmp, json::array({{{"name", "a"}, {"text", "a"}}}));
  testsupport::takeSyncs();
  ASSERT_TRUE(applyPatches(*os, storeMetadata(), account(), tmp, dest));
  EXPECT_TRUE(testsupport::replacedDurably(testsupport::takeSyncs(), dest)) << "in place";

  auto reader = zip::Reader::openFile(testsupport::machineOS(), dest);
  ASSERT_TRUE(reader) << reader.error().text();
  const std::string copied = dir / "copied.ipa";
  auto copy = appstore::replaceWithArchive(
      *os, copied, [&](zip::Writer& writer) { return appstore::replicateZip(*reader, writer); });
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_TRUE(testsupport::replacedDurably(testsupport::takeSyncs(), copied)) << "a copy";
}

// The package ends with one entry of each name the finishing step writes, the account's: an
// entry of such a name in the download (another account's metadata, an old sinf) is left out
// of the package, and ReplicateSinf then finds the package complete.
TEST(CompletePackage, AnEntryOfANameItWritesIsReplaced) {
  const std::string info = "<plist><dict><key>CFBundleExecutable</key><string>A</string></dict></plist>";
  const std::string sinfName = "Payload/A.app/SC_Info/A.sinf";
  const std::vector<appstore::Sinf> sinfs = {{1, sinfBytes(1)}};
  struct Case {
    const char* what;
    json entries;
    bool withSinfs;  // completePackage; applyPatches without
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"another account's metadata first, the metadata entry alone",
       json::array({{{"name", "iTunesMetadata.plist"}, {"text", "from the store"}},
                    {{"name", "Payload/A.app/Info.plist"}, {"text", info}}}),
       false,
       {"Payload/A.app/Info.plist", "iTunesMetadata.plist"}},
      {"metadata twice and an old sinf, with the sinfs",
       json::array({{{"name", "iTunesMetadata.plist"}, {"text", "from the store"}, {"method", "stored"}},
                    {{"name", "Payload/A.app/Info.plist"}, {"text", info}},
                    {{"name", sinfName}, {"text", "an old sinf"}},
                    {{"name", "Payload/A.app/A"}, {"noise", 5000}},
                    {{"name", "iTunesMetadata.plist"}, {"text", "again"}}}),
       true,
       {"Payload/A.app/Info.plist", "Payload/A.app/A", "iTunesMetadata.plist", sinfName}},
  };
  auto os = util::NewOperatingSystem();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string tmp = dir / "a.tmp", dest = dir / "a.ipa";
    makePackage(tmp, c.entries);
    auto ok = c.withSinfs ? pkgtest::completePackage(*os, storeMetadata(), account(), sinfs, tmp, dest)
                          : applyPatches(*os, storeMetadata(), account(), tmp, dest);
    ASSERT_TRUE(ok) << ok.error().text();
    json after = dump(dest);
    ASSERT_EQ(names(after), c.names);
    expectMetadataEntry(after["entries"][c.withSinfs ? c.names.size() - 2 : c.names.size() - 1]);
    if (c.withSinfs) {
      EXPECT_EQ(after["entries"].back()["hex"], hex(sinfs[0].Data));
    }
    auto tested = run("unzip -tqq " + quote(dest));
    EXPECT_EQ(tested.status, 0) << tested.output;

    if (!c.withSinfs) continue;
    const std::string bytes = readFile(dest);
    ASSERT_TRUE(appstore::replicateSinf(*os, sinfs, dest));
    EXPECT_TRUE(readFile(dest) == bytes) << "ReplicateSinf rewrote the complete package";
  }
}

TEST(ApplyPatches, AnAbsentMetadataDictionaryGetsTheAccountKeys) {
  testsupport::TempDir dir;
  std::string tmp = dir / "a.tmp", dest = dir / "a.ipa";
  makePackage(tmp, json::array({{{"name", "a"}, {"text", "a"}}}));
  auto os = util::NewOperatingSystem();
  ASSERT_TRUE(applyPatches(*os, PlistValue(), account(), tmp, dest));
  json after = dump(dest);
  ASSERT_EQ(after["entries"].size(), 2u);
  EXPECT_EQ(after["entries"][1]["plist"], json({{"apple-id", "jo@example.com"}, {"userName", "jo@example.com"}}));
}

TEST(ApplyPatches, AnExistingLongerDestinationIsCutAtTheArchiveEnd) {
  testsupport::TempDir dir;
  std::string tmp = dir / "a.tmp", dest = dir / "a.ipa";
  makePackage(tmp, json::array({{{"name", "Payload/A.app/Info.plist"}, {"text", "short"}}}));
  const std::string old = sinfBytes(9, 3 << 20);
  writeFile(dest, old);
  auto os = util::NewOperatingSystem();
  ASSERT_TRUE(applyPatches(*os, storeMetadata(), account(), tmp, dest));

  std::string bytes = readFile(dest);
  ASSERT_LT(bytes.size(), old.size());
  ASSERT_GE(bytes.size(), 22u);
  // The end-of-central-directory record (no comment) is the last thing in the file.
  EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06", 4));
  EXPECT_EQ(names(dump(dest)), (std::vector<std::string>{"Payload/A.app/Info.plist", "iTunesMetadata.plist"}));
}

TEST(ApplyPatches, Failures) {
  struct Case {
    const char* what;
    // Prepares the directory; returns the temporary and destination paths.
    std::function<std::pair<std::string, std::string>(const testsupport::TempDir&)> prepare;
    PlistValue metadata;
    std::function<std::string(const testsupport::TempDir&)> expected;  // the whole text, or a prefix
    bool prefixOnly;
  };
  const std::vector<Case> cases = {
      {"a body that is not a ZIP archive",
       [](auto& d) {
         writeFile(d / "a.tmp", "<html><body>404 Not Found</body></html>");
         return std::pair(d / "a.tmp", d / "a.ipa");
       },
       storeMetadata(), [](auto&) { return std::string("failed to open zip reader: not a valid zip archive"); }, false},
      {"no temporary file", [](auto& d) { return std::pair(d / "missing.tmp", d / "a.ipa"); }, storeMetadata(),
       [](auto& d) { return "failed to open zip reader: open " + (d / "missing.tmp") + ": No such file or directory"; },
       false},
      {"a destination the download cannot be renamed to",
       [](auto& d) {
         makePackage(d / "a.tmp", json::array({{{"name", "a"}, {"text", "a"}}}));
         writeFile(d / "file", "x");
         return std::pair(d / "a.tmp", d / "file/a.ipa");
       },
       storeMetadata(),
       [](auto& d) {
         return "failed to rename temporary archive: rename " + (d / "a.tmp") + " " + (d / "file/a.ipa") +
                ": Not a directory";
       },
       false},
      {"a link at the temporary path",
       [](auto& d) {
         makePackage(d / "elsewhere.zip", json::array({{{"name", "a"}, {"text", "a"}}}));
         std::filesystem::create_symlink(d / "elsewhere.zip", d / "a.tmp");
         return std::pair(d / "a.tmp", d / "a.ipa");
       },
       storeMetadata(),
       [](auto& d) {
         return "failed to open zip reader: open " + (d / "a.tmp") + ": Too many levels of symbolic links";
       },
       false},
      {"an entry whose local header is gone",
       [](auto& d) {
         makePackage(d / "a.tmp", json::array({{{"name", "a"}, {"text", "first"}, {"method", "stored"}},
                                               {{"name", "b"}, {"text", "second"}}}));
         std::string bytes = readFile(d / "a.tmp");
         size_t second = bytes.find(std::string("PK\x03\x04", 4), 4);
         bytes[second + 2] = 'X';
         writeFile(d / "a.tmp", bytes);
         return std::pair(d / "a.tmp", d / "a.ipa");
       },
       storeMetadata(),
       [](auto&) {
         return std::string(
             "failed to replicate zip: failed to open raw file: failed to open entry \"b\": no local header");
       },
       false},
      {"metadata that is not a dictionary",
       [](auto& d) {
         makePackage(d / "a.tmp", json::array({{{"name", "a"}, {"text", "a"}}}));
         return std::pair(d / "a.tmp", d / "a.ipa");
       },
       PlistValue("not a dictionary"),
       [](auto&) {
         return std::string("failed to write metadata: failed to marshal data: metadata is a string, not a dictionary");
       },
       false},
  };
  auto os = util::NewOperatingSystem();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    auto [tmp, dest] = c.prepare(dir);
    const auto before = testsupport::fileNames(dir.path());
    const std::string elsewhere = exists(dir / "elsewhere.zip") ? readFile(dir / "elsewhere.zip") : "";
    std::string text = errorText(applyPatches(*os, c.metadata, account(), tmp, dest));
    std::string expected = c.expected(dir);
    if (c.prefixOnly)
      EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
    else
      EXPECT_EQ(text, expected);
    EXPECT_FALSE(exists(dest));
    EXPECT_EQ(testsupport::fileNames(dir.path()), before) << "nothing is left behind";
    if (!elsewhere.empty()) {
      EXPECT_EQ(readFile(dir / "elsewhere.zip"), elsewhere) << "the link is not followed";
    }
  }
}

}  // namespace
