// The rewrite of a downloaded package with the metadata entry, on real files, read back
// with python's zipfile and plistlib and with unzip.
#include "pkg/appstore/download_patch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "tests/pkg/appstore/package/package_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pkgtest;
using http::PlistValue;

// umask can only be read by setting it, so it is set to 0 and the old value is put straight back.
// The result is the mask that new files get.
mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Only the e-mail and name are set. The e-mail is what the rewrite writes into the metadata.
appstore::Account account() {
  appstore::Account a;
  a.Email = "jo@example.com";
  a.Name = "Jo Doe";
  return a;
}

// The ticket's metadata dictionary, with an "apple-id" that the rewrite must replace.
PlistValue storeMetadata() {
  // A nested array holding an integer and a string, so the rewrite must keep containers and mixed
  // element types.
  PlistValue::Dict nested{{"list", PlistValue(PlistValue::Array{PlistValue(1), PlistValue("b")})}};
  // Covers string, integer, boolean, real, data, dictionary and array values, plus a key that
  // holds a NUL.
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
  // Data comes back as hex, so bytes 0, 1, 254, 255 read as "0001feff". "userName" is the added
  // key, and "apple-id" now holds the account's e-mail instead of the store's.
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

// The appended entry as python reads it: method 8 is deflate in the ZIP format, with a fixed date,
// no extra field, comment or attributes, and a binary plist equal to expectedMetadata.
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

// A named way to build a test package at a path, with the temporary directory available for
// scratch files.
struct Source {
  const char* what;
  std::function<void(const testsupport::TempDir&, const std::string& path)> make;
};

// Stored and deflated entries with header fields worth keeping, and an entry named like
// the metadata entry that must stay where it is.
void pythonPackage(const testsupport::TempDir&, const std::string& path) {
  // The entries with attributes, a comment, an old date and an extra field give expectCopied
  // header fields to compare after the copy. The second-to-last entry is empty and deflated.
  makePackage(path, json::array({
                        {{"name", "Payload/"}, {"method", "stored"}, {"external_attr", 0x41ed0010}},
                        {{"name", "Payload/Foo.app/Foo"}, {"noise", 200000}, {"method", "stored"},
                         {"external_attr", 0x81ed0000}, {"comment", "the executable"}},
                        {{"name", "Payload/Foo.app/big.txt"}, {"text", std::string(300000, 'z')},
                         {"date_time", {1999, 12, 31, 23, 59, 58}}, {"extra", "feca0300616263"}},
                        {{"name", "iTunesMetadata.plist"}, {"text", "an older copy"}},
                        {{"name", "Payload/Foo.app/empty"}, {"text", ""}, {"method", "deflated"}},
                        {{"name", "Payload/Foo.app/gr\xc3\xbc\xc3\x9f" "e.txt"}, {"text", "utf-8 name"}},
                    }));
}

// Packages made by Info-ZIP: `zip -fz` writes Zip64 blocks for every entry; writing to a pipe
// gives data descriptors (zip 3.0 cannot do both at once: its streamed Zip64 archive is unreadable).
void infoZipPackage(const testsupport::TempDir& dir, const std::string& path, bool streamed) {
  // The sources are written under src, so zip records the relative Payload paths.
  std::filesystem::create_directories(dir / "src/Payload/Foo.app");
  writeFile(dir / "src/Payload/Foo.app/Foo", sinfBytes(3, 150000));
  writeFile(dir / "src/Payload/Foo.app/notes.txt", std::string(100000, 'n'));
  std::string files = "Payload/Foo.app/Foo Payload/Foo.app/notes.txt";
  // In the streamed form, zip writes to standard output and cat copies it into the file, so zip
  // sees a pipe. Otherwise -fz forces Zip64 blocks.
  std::string cmd = streamed ? "cd " + quote(dir / "src") + " && zip -q - " + files + " | cat > " + quote(path)
                             : "cd " + quote(dir / "src") + " && zip -q -fz " + quote(path) + " " + files;
  auto r = run(cmd);
  // An ASSERT in a void helper returns only from the helper. The caller's later checks catch an
  // empty package.
  ASSERT_EQ(r.status, 0) << r.output;
}

// A package from python's zipfile with entries added by Info-ZIP, which writes "version
// needed 10" for stored entries: some local headers come out as stored (copied in runs with
// their entry's bytes), others are rewritten.
void mixedPackage(const testsupport::TempDir& dir, const std::string& path) {
  // Starts from the python package and appends two entries with zip: one stored (-0) and one
  // deflated by default.
  pythonPackage(dir, path);
  std::filesystem::create_directories(dir / "add/Payload/Foo.app");
  writeFile(dir / "add/Payload/Foo.app/stored.bin", sinfBytes(5, 40000));
  writeFile(dir / "add/Payload/Foo.app/deflated.txt", std::string(40000, 'd'));
  auto r = run("cd " + quote(dir / "add") + " && zip -q -0 " + quote(path) + " Payload/Foo.app/stored.bin && zip -q " +
               quote(path) + " Payload/Foo.app/deflated.txt");
  ASSERT_EQ(r.status, 0) << r.output;
}

TEST(ApplyPatches, CopiesEveryEntryRawAndAppendsTheMetadataLast) {
  // All four sources share the checks below. The Info-ZIP variants differ only in the streamed
  // flag.
  const std::vector<Source> sources = {
      {"python zipfile, stored and deflated", pythonPackage},
      {"python zipfile and Info-ZIP entries (unchanged and rewritten headers)", mixedPackage},
      {"zip -fz (Zip64 blocks)", [](auto& d, auto& p) { infoZipPackage(d, p, false); }},
      {"zip to a pipe (data descriptors)", [](auto& d, auto& p) { infoZipPackage(d, p, true); }},
  };
  auto os = util::NewOperatingSystem();
  for (const auto& source : sources) {
    SCOPED_TRACE(source.what);
    testsupport::TempDir dir;
    std::string tmp = dir / "app.ipa.tmp", dest = dir / "app.ipa";
    source.make(dir, tmp);
    // The dump is taken before the rewrite, so expectCopied can compare each entry with its copy.
    json before = dump(tmp);
    ASSERT_FALSE(before["entries"].empty());
    // The raw bytes are kept to show that the temporary file is left unchanged.
    const std::string tmpBytes = readFile(tmp);

    PlistValue metadata = storeMetadata();
    // A copy to compare against after the call.
    const PlistValue original = metadata;
    auto ok = appstore::applyPatches(*os, metadata, account(), tmp, dest);
    ASSERT_TRUE(ok) << ok.error().text();

    json after = dump(dest);
    // Exactly one more entry: the appended metadata.
    ASSERT_EQ(after["entries"].size(), before["entries"].size() + 1);
    expectCopied(before, after);
    expectMetadataEntry(after["entries"].back());

    // unzip in test mode, quiet, exits with 0 when every entry checks out.
    EXPECT_EQ(run("unzip -tqq " + quote(dest)).status, 0);
    EXPECT_EQ(readFile(tmp), tmpBytes) << "the temporary file is the caller's to remove";
    EXPECT_EQ(metadata, original) << "the caller's dictionary is not changed";
    // With a umask of 022 the expected mode is 0644 & ~022 = 0644. With 077 it would be 0600.
    EXPECT_EQ(std::filesystem::status(dest).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644 & ~currentUmask()))
        << "created with mode 0644 (less the umask)";
  }
}

TEST(ApplyPatches, CopiesFromAnotherFileSystem) {
  // Between file systems the stored bytes cannot go file to file in the kernel; they are
  // read and written instead. /dev/shm is tmpfs, the temporary directory is not.
  testsupport::TempDir dir;
  // The pid keeps test processes running in parallel from sharing a directory.
  std::string shm = "/dev/shm/wct-package-" + std::to_string(::getpid());
  // 8u << 20 is the 8 MiB of free space the test needs.
  if (!std::filesystem::is_directory("/dev/shm") || std::filesystem::space("/dev/shm").available < (8u << 20))
    GTEST_SKIP() << "no room in /dev/shm";
  std::filesystem::create_directory(shm);
  std::string tmp = shm + "/a.ipa.tmp", dest = dir / "a.ipa";
  pythonPackage(dir, tmp);
  json before = dump(tmp);
  auto os = util::NewOperatingSystem();
  auto ok = appstore::applyPatches(*os, storeMetadata(), account(), tmp, dest);
  // The directory is removed before the assertion, so a failure still leaves /dev/shm clean.
  std::filesystem::remove_all(shm);
  ASSERT_TRUE(ok) << ok.error().text();
  json after = dump(dest);
  expectCopied(before, after);
  expectMetadataEntry(after["entries"].back());
}

TEST(ApplyPatches, KeepsAnExistingMetadataEntryAndAddsItsOwnAfterIt) {
  testsupport::TempDir dir;
  std::string tmp = dir / "a.tmp", dest = dir / "a.ipa";
  makePackage(tmp, json::array({{{"name", "iTunesMetadata.plist"}, {"text", "from the store"}},
                                {{"name", "Payload/A.app/Info.plist"}, {"text", "x"}}}));
  auto os = util::NewOperatingSystem();
  ASSERT_TRUE(appstore::applyPatches(*os, storeMetadata(), account(), tmp, dest));
  json after = dump(dest);
  // The store's entry stays first and the new one is appended, so the name appears twice.
  EXPECT_EQ(names(after),
            (std::vector<std::string>{"iTunesMetadata.plist", "Payload/A.app/Info.plist", "iTunesMetadata.plist"}));
  EXPECT_EQ(after["entries"][0]["hex"], "66726f6d207468652073746f7265");  // "from the store"
  expectMetadataEntry(after["entries"][2]);
}

TEST(ApplyPatches, AnAbsentMetadataDictionaryStillGetsTheAccountKeys) {
  testsupport::TempDir dir;
  std::string tmp = dir / "a.tmp", dest = dir / "a.ipa";
  makePackage(tmp, json::array({{{"name", "a"}, {"text", "a"}}}));
  auto os = util::NewOperatingSystem();
  // PlistValue() is an absent value. The result still holds the two account keys.
  ASSERT_TRUE(appstore::applyPatches(*os, PlistValue(), account(), tmp, dest));
  json after = dump(dest);
  ASSERT_EQ(after["entries"].size(), 2u);
  EXPECT_EQ(after["entries"][1]["plist"], json({{"apple-id", "jo@example.com"}, {"userName", "jo@example.com"}}));
}

TEST(ApplyPatches, AnExistingLongerDestinationIsCutAtTheArchiveEnd) {
  testsupport::TempDir dir;
  std::string tmp = dir / "a.tmp", dest = dir / "a.ipa";
  makePackage(tmp, json::array({{{"name", "Payload/A.app/Info.plist"}, {"text", "short"}}}));
  // 3 << 20 = 3 MiB of old content, much longer than the new archive.
  const std::string old = sinfBytes(9, 3 << 20);
  writeFile(dest, old);
  auto os = util::NewOperatingSystem();
  ASSERT_TRUE(appstore::applyPatches(*os, storeMetadata(), account(), tmp, dest));

  std::string bytes = readFile(dest);
  // The file is shorter than the old content, so it was cut at the archive's end.
  ASSERT_LT(bytes.size(), old.size());
  // 22 bytes is the size of the end-of-central-directory record without a comment, checked below.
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
    // When true, only the start of the text is compared, for errors whose end holds a random name
    // or a system message.
    bool prefixOnly;
  };
  const std::vector<Case> cases = {
      {"a body that is not a ZIP archive",
       [](auto& d) {
         writeFile(d / "a.tmp", "<html><body>404 Not Found</body></html>");
         return std::pair(d / "a.tmp", d / "a.ipa");
       },
       storeMetadata(), [](auto&) { return std::string("failed to open zip reader: not a valid zip archive"); },
       false},
      {"no temporary file",
       [](auto& d) { return std::pair(d / "missing.tmp", d / "a.ipa"); }, storeMetadata(),
       [](auto& d) { return "failed to open zip reader: open " + (d / "missing.tmp") + ": No such file or directory"; },
       false},
      {"a destination that cannot be opened",
       [](auto& d) {
         makePackage(d / "a.tmp", json::array({{{"name", "a"}, {"text", "a"}}}));
         writeFile(d / "file", "x");
         // "file" is a regular file, so "file/a.ipa" has a parent that is not a directory and
         // cannot be opened.
         return std::pair(d / "a.tmp", d / "file/a.ipa");
       },
       // The rewrite goes into a new file beside the destination: "a.ipa.<random>.tmp".
       storeMetadata(), [](auto& d) { return "failed to open file: open " + (d / "file/a.ipa") + "."; }, true},
      {"an entry whose local header is gone",
       [](auto& d) {
         makePackage(d / "a.tmp", json::array({{{"name", "a"}, {"text", "first"}, {"method", "stored"}},
                                               {{"name", "b"}, {"text", "second"}}}));
         std::string bytes = readFile(d / "a.tmp");
         // Searching from offset 4 skips the first entry's local header and finds the second's.
         size_t second = bytes.find(std::string("PK\x03\x04", 4), 4);
         // Changing a byte of that signature leaves the central directory intact. The reader opens
         // the archive and fails only when it reaches the second entry.
         bytes[second + 2] = 'X';
         writeFile(d / "a.tmp", bytes);
         return std::pair(d / "a.tmp", d / "a.ipa");
       },
       storeMetadata(), [](auto&) { return std::string("failed to replicate zip: failed to open raw file: "); }, true},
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
    // The directory listing before the call, to show that no temporary or partial file stays after
    // a failure.
    const auto before = testsupport::fileNames(dir.path());
    std::string text = errorText(appstore::applyPatches(*os, c.metadata, account(), tmp, dest));
    std::string expected = c.expected(dir);
    // Prefix match for the cases whose tail varies.
    if (c.prefixOnly)
      EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
    else
      EXPECT_EQ(text, expected);
    // A failed rewrite never creates the destination.
    EXPECT_FALSE(exists(dest));
    EXPECT_EQ(testsupport::fileNames(dir.path()), before) << "nothing is left behind";
  }
}

}  // namespace
