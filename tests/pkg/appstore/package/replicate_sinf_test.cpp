// Writing the sinfs into a package, on real files, read back with python's zipfile.
#include "pkg/appstore/package/package.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/util/string.h"
#include "tests/pkg/appstore/package/finish_package.h"
#include "tests/pkg/appstore/package/package_fixture.h"
#include "tests/support/forwarding_os.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

using namespace pkgtest;

// Sinf ids start at 100 and seeds at 1, so each sinf in a call has different bytes, and sinfs(2)
// always yields the same two values.
std::vector<appstore::Sinf> sinfs(size_t n) {
  std::vector<appstore::Sinf> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back({static_cast<int64_t>(100 + i), sinfBytes(static_cast<unsigned>(i + 1))});
  return out;
}

// An Info.plist layout naming the executable, which replicateSinf uses for the sinf's name when no
// manifest lists paths.
json info(const std::string& name, const std::string& executable) {
  return plistEntry(name, {{"CFBundleExecutable", executable}, {"CFBundleIdentifier", "com.example.foo"}});
}

// "Other" makes the manifest hold more than SinfPaths, so the reader must pick that key out of a
// larger dictionary.
json manifest(const std::string& name, const json& paths, const std::string& format = "xml") {
  return plistEntry(name, {{"SinfPaths", paths}, {"Other", 1}}, format);
}

// The body of an ordinary app bundle, after its Info.plist.
json bundleBody(const std::string& app = "Payload/Foo.app") {
  // The stored 120,000-byte executable and the 50,000-byte text give the copy enough data that a
  // cut or a size limit can land inside an entry.
  return json::array({{{"name", app + "/Foo"}, {"noise", 120000}, {"method", "stored"}, {"external_attr", 0x81ed0000}},
                      {{"name", app + "/Base.lproj/Main.strings"}, {"text", std::string(50000, 's')}},
                      {{"name", app + "/_CodeSignature/CodeResources"}, {"text", "<plist/>"}}});
}

// Flattens several entry arrays into one, keeping the order of the parts and of the entries within
// each part.
json concat(std::initializer_list<json> parts) {
  json out = json::array();
  for (const auto& p : parts)
    for (const auto& e : p) out.push_back(e);
  return out;
}

// A binary property list of a few kilobytes that stands for millions of values: a dictionary
// {CFBundleExecutable: "Foo", k: [L, L, ...]} whose array holds `references` references to
// one list L of 2,040 references to the integer 0 (one-byte references, two-byte offsets):
// 4,184 bytes with 2,048 references.
std::string sharedListPlist(size_t references) {
  // Objects are appended in the order of the trailing comments, so their indices (0 to 6) are the
  // one-byte references used inside them.
  std::string out = "bplist00";
  std::vector<uint16_t> offsets;
  // Records each object's start before appending it, so offsets[i] is where object i begins. The
  // body stays well under 65,536 bytes, which is why the offsets fit in uint16_t.
  auto object = [&](const std::string& bytes) {
    offsets.push_back(static_cast<uint16_t>(out.size()));
    out += bytes;
  };
  // Four header bytes, with the count stored as two big-endian bytes, followed by count copies of
  // the one-byte reference; for example, 2,040 gives the count bytes 0x07 and 0xF8.
  auto arrayOf = [](size_t count, char ref) {
    return std::string{'\xaf', '\x11', static_cast<char>(count >> 8), static_cast<char>(count & 0xff)} +
           std::string(count, ref);
  };
  object(std::string("\xd2\x01\x03\x02\x04", 5));              // 0: the dictionary
  object(std::string("\x5f\x10\x12") + "CFBundleExecutable");  // 1
  object(std::string(1, '\x53') + "Foo");                      // 2
  object(std::string(1, '\x51') + "k");                        // 3
  // references copies of a reference to L, so the list stands for references × 2,040 values: 120
  // gives 244,800, 140 gives 285,600, and 2,048 gives 4,177,920.
  object(arrayOf(references, '\x05'));                         // 4: the references to L
  object(arrayOf(2040, '\x06'));                               // 5: L
  object(std::string("\x10\x00", 2));                          // 6: the integer 0
  // The offset table starts right after the last object, and the trailer must give its position.
  const uint64_t table = out.size();
  // Each offset is written as two big-endian bytes, matching the offset size given in the trailer.
  for (uint16_t o : offsets) out += std::string{static_cast<char>(o >> 8), static_cast<char>(o & 0xff)};
  auto be64 = [&](uint64_t v) {
    for (int i = 7; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // The trailer opens with six zero bytes, then the offset size (2) and the reference size (1).
  out += std::string(6, '\0') + "\x02\x01";
  // Then the object count (7), the index of the top object (0, the dictionary) and the offset
  // table's position, each as eight big-endian bytes.
  be64(offsets.size());
  be64(0);
  be64(table);
  return out;
}

// An entry holding sharedListPlist(references).
json sharedListEntry(const std::string& name, size_t references) {
  // The entry's content is given as hex, so pkgtool.py stores the binary property list byte for
  // byte.
  return json{{"name", name}, {"hex", hex(sharedListPlist(references))}};
}

// Expects the entries after the copied ones to be exactly these new sinf entries.
void expectAppended(const json& before, const json& after,
                    const std::vector<std::pair<std::string, std::string>>& want) {
  const auto& a = after["entries"];
  // The wanted sinf entries must come right after the n entries that were copied from before.
  size_t n = before["entries"].size();
  // An exact count, so the test fails if anything other than the wanted sinfs was appended.
  ASSERT_EQ(a.size(), n + want.size()) << after.dump();
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& e = a[n + i];
    EXPECT_EQ(e["name"], want[i].first);
    EXPECT_EQ(e["hex"], hex(want[i].second)) << want[i].first;
    // Each new sinf entry is deflated (method 8), carries the zero DOS date and has an empty extra
    // field, whatever the copied entries use.
    EXPECT_EQ(e["method"], 8);
    EXPECT_EQ(e["date_time"], json({1980, 0, 0, 0, 0, 0}));
    EXPECT_EQ(e["extra"], "");
  }
}

// The operating system with one operation made to fail.
class FailingOS : public testsupport::ForwardingOS {
 public:
  // failing_ names the one operation to fail: "create", "remove" or "rename"; any other value,
  // including "", fails nothing.
  explicit FailingOS(std::string failing) : failing_(std::move(failing)) {}
  // Runs when the temporary archive is created: after the package's directory was read.
  std::function<void()> beforeCreate;
  util::Result<std::shared_ptr<util::File>> OpenFile(const std::string& p, int f, mode_t m) override {
    // Only opens with O_CREAT count as creating the temporary archive; the package's own read-only
    // open passes through.
    if (failing_ == "create" && (f & O_CREAT) != 0) return util::fail(util::pathError("open", p, EACCES));
    // beforeCreate runs only on the create path, and only when "create" is not the failing
    // operation, just before the temporary archive is opened for writing.
    if ((f & O_CREAT) != 0 && beforeCreate) beforeCreate();
    return real->OpenFile(p, f, m);
  }
  util::Status Remove(const std::string& p) override {
    // EBUSY stands for a failed remove, whose text the tests then look for.
    if (failing_ == "remove") return util::fail(util::pathError("remove", p, EBUSY));
    return real->Remove(p);
  }
  util::Status Rename(const std::string& from, const std::string& to) override {
    // EXDEV yields the "Invalid cross-device link" text that the rename case expects; both paths
    // go into the error's path.
    if (failing_ == "rename") return util::fail(util::pathError("rename", from + " " + to, EXDEV));
    return real->Rename(from, to);
  }

 private:
  std::string failing_;
};

TEST(ReplicateSinf, WritesTheSinfsWhereThePackageExpectsThem) {
  struct Case {
    const char* what;
    json entries;
    size_t sinfCount;
    std::vector<std::pair<std::string, size_t>> appended;  // entry name, index of the sinf it holds
  };
  // The second path puts a sinf inside a plug-in, so manifest paths are taken relative to the app
  // bundle and may be nested.
  const json twoPaths = json::array({"SC_Info/Foo.sinf", "PlugIns/Ext.appex/SC_Info/Ext.sinf"});
  // Each case gives the package's entries, how many sinfs to pass, and which entry name should
  // receive which sinf, by index into the given sinfs.
  const std::vector<Case> cases = {
      {"a manifest (XML) with two paths",
       concat(
           {{info("Payload/Foo.app/Info.plist", "Foo"), manifest("Payload/Foo.app/SC_Info/Manifest.plist", twoPaths)},
            bundleBody()}),
       2,
       {{"Payload/Foo.app/SC_Info/Foo.sinf", 0}, {"Payload/Foo.app/PlugIns/Ext.appex/SC_Info/Ext.sinf", 1}}},
      {"a binary manifest listed before the Info.plist, paths kept unnormalised",
       concat({{manifest("Payload/Foo.app/SC_Info/Manifest.plist", {"./x/..y/a.sinf", "SC_Info//b.sinf"}, "binary"),
                info("Payload/Foo.app/Info.plist", "Foo")},
               bundleBody()}),
       2,
       {{"Payload/Foo.app/./x/..y/a.sinf", 0}, {"Payload/Foo.app/SC_Info//b.sinf", 1}}},
      {"paths that differ in case only: two files, as on the device",
       concat({{info("Payload/Foo.app/Info.plist", "Foo"),
                manifest("Payload/Foo.app/SC_Info/Manifest.plist", {"SC_Info/Foo.sinf", "SC_Info/foo.sinf"})}}),
       2,
       {{"Payload/Foo.app/SC_Info/Foo.sinf", 0}, {"Payload/Foo.app/SC_Info/foo.sinf", 1}}},
      {"a manifest with no paths and no sinfs",
       concat({{info("Payload/Foo.app/Info.plist", "Foo"),
                manifest("Payload/Foo.app/SC_Info/Manifest.plist", json::array())}}),
       0,
       {}},
      {"no manifest: the executable's name, first sinf only",
       concat({{info("Payload/Foo.app/Info.plist", "FooExec")}, bundleBody()}),
       2,
       {{"Payload/Foo.app/SC_Info/FooExec.sinf", 0}}},
      {"a watch app listed first: bundle of the phone app, executable of the watch app",
       concat({{info("Payload/Foo.app/Watch/W.app/Info.plist", "WatchExec"), info("Payload/Foo.app/Info.plist", "Foo")},
               bundleBody()}),
       1,
       {{"Payload/Foo.app/SC_Info/WatchExec.sinf", 0}}},
      {"an app bundle under another top folder",
       concat({{info("Other/Bar.app/Info.plist", "Bar")}, bundleBody("Other/Bar.app")}),
       1,
       {{"Payload/Bar.app/SC_Info/Bar.sinf", 0}}},
      {"an Info.plist without an executable name",
       concat({{plistEntry("Payload/Foo.app/Info.plist", {{"CFBundleName", "Foo"}})}}),
       1,
       {{"Payload/Foo.app/SC_Info/.sinf", 0}}},
      {"an app bundle at the top of the archive",
       concat({{info(".app/Info.plist", "Foo")}}),
       1,
       {{"Payload/..app/SC_Info/Foo.sinf", 0}}},
      {"an Info.plist standing for 245,000 values, below the bound of 262,144",
       json::array({sharedListEntry("Payload/Foo.app/Info.plist", 120)}),
       1,
       {{"Payload/Foo.app/SC_Info/Foo.sinf", 0}}},
  };
  // One real operating system serves every case; each case gets its own temporary directory.
  auto os = util::NewOperatingSystem();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    std::string pkg = dir / "Foo.ipa";
    makePackage(pkg, c.entries);
    // The reading taken before the call is what expectCopied compares against afterwards.
    json before = dump(pkg);
    auto given = sinfs(c.sinfCount);

    // The package is rewritten in place: on success, pkg itself holds the copied entries followed
    // by the new sinfs.
    auto ok = appstore::replicateSinf(*os, given, pkg);
    ASSERT_TRUE(ok) << ok.error().text();

    // A successful call leaves no "<package>.tmp" beside the package.
    EXPECT_FALSE(exists(pkg + ".tmp"));
    json after = dump(pkg);
    expectCopied(before, after);
    std::vector<std::pair<std::string, std::string>> want;
    // For example, the no-manifest case wants one entry "Payload/Foo.app/SC_Info/FooExec.sinf"
    // holding given[0].Data, even though two sinfs are passed.
    for (const auto& [name, index] : c.appended) want.emplace_back(name, given[index].Data);
    expectAppended(before, after, want);
    // unzip checks the package independently of python's reading.
    EXPECT_EQ(run("unzip -tqq " + quote(pkg)).status, 0);
  }
}

// Entries under the names the sinfs take are replaced, never doubled; a package that holds
// each sinf at its name once is left as it is, not written at all.
TEST(ReplicateSinf, AnEntryOfASinfNameIsReplacedAndACompletePackageIsNotWritten) {
  // Both paths come from the manifest's SinfPaths joined to the bundle folder "Payload/Foo.app/".
  const std::string foo = "Payload/Foo.app/SC_Info/Foo.sinf",
                    ext = "Payload/Foo.app/PlugIns/Ext.appex/SC_Info/Ext.sinf";
  const auto given = sinfs(2);
  const json twoPaths = json::array({"SC_Info/Foo.sinf", "PlugIns/Ext.appex/SC_Info/Ext.sinf"});
  // A raw entry of the given bytes, so old, short or swapped sinf data can be placed under a
  // sinf's name.
  auto entry = [](const std::string& name, const std::string& data) {
    return json{{"name", name}, {"hex", hex(data)}};
  };
  const json head = json::array(
      {info("Payload/Foo.app/Info.plist", "Foo"), manifest("Payload/Foo.app/SC_Info/Manifest.plist", twoPaths)});
  struct Case {
    const char* what;
    json entries;
    bool written;
  };
  // written tells whether the package must be rewritten. Only when each name holds its own sinf
  // exactly once is the file left untouched; a doubled right sinf still forces a rewrite.
  const std::vector<Case> cases = {
      {"an old sinf in the middle", concat({head, {entry(foo, "an old sinf")}, bundleBody()}), true},
      {"the right sinf twice", concat({head, {entry(foo, given[0].Data)}, bundleBody(), {entry(foo, given[0].Data)}}),
       true},
      {"one of the two sinfs", concat({head, bundleBody(), {entry(foo, given[0].Data)}}), true},
      {"the sinfs swapped", concat({head, bundleBody(), {entry(foo, given[1].Data), entry(ext, given[0].Data)}}), true},
      {"a sinf one byte short",
       concat({head, bundleBody(), {entry(foo, given[0].Data.substr(1)), entry(ext, given[1].Data)}}), true},
      {"both sinfs in place", concat({head, bundleBody(), {entry(foo, given[0].Data), entry(ext, given[1].Data)}}),
       false},
      {"both sinfs in place, in another order and before other entries",
       concat({head, {entry(ext, given[1].Data), entry(foo, given[0].Data)}, bundleBody()}), false},
  };
  auto os = util::NewOperatingSystem();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string pkg = dir / "Foo.ipa";
    makePackage(pkg, c.entries);
    const json before = dump(pkg);
    // The exact bytes before the call, compared against the bytes afterwards for an unwritten
    // package.
    const std::string bytes = *testsupport::readWholeFile(pkg);
    // The inode and mtime before the call show afterwards whether the file was replaced or
    // written.
    struct stat was {};
    ASSERT_EQ(::stat(pkg.c_str(), &was), 0);
    // Past the file system's time stamp granularity, so that a write would show in the mtime.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    auto ok = appstore::replicateSinf(*os, given, pkg);
    ASSERT_TRUE(ok) << ok.error().text();

    struct stat now {};
    ASSERT_EQ(::stat(pkg.c_str(), &now), 0);
    const json after = dump(pkg);
    std::vector<std::string> want;
    // For a rewritten package, every old entry under a sinf name is dropped and the two sinfs are
    // appended last; an unwritten one keeps all its names in their order.
    for (const auto& name : names(before))
      if (!c.written || (name != foo && name != ext)) want.push_back(name);
    if (c.written) want.insert(want.end(), {foo, ext});
    EXPECT_EQ(names(after), want);
    // Whether or not the package was written, nothing is left in the directory beside it.
    EXPECT_EQ(testsupport::fileNames(dir.path()), std::vector<std::string>{"Foo.ipa"});
    if (!c.written) {
      // Same inode, same mtime to the nanosecond, and same bytes: the package was neither replaced
      // nor opened for writing.
      EXPECT_EQ(now.st_ino, was.st_ino) << "the package is the same file";
      EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
      EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
      EXPECT_EQ(*testsupport::readWholeFile(pkg), bytes);
      continue;
    }
    // A new inode shows that the package was replaced by renaming a new file over it, not
    // rewritten in place.
    EXPECT_NE(now.st_ino, was.st_ino) << "the package was replaced by a rename";
    const auto& e = after["entries"];
    // The last two entries are the sinfs in manifest order: Foo.sinf gets given[0], Ext.sinf gets
    // given[1].
    EXPECT_EQ(e[e.size() - 2]["hex"], hex(given[0].Data));
    EXPECT_EQ(e[e.size() - 1]["hex"], hex(given[1].Data));
    EXPECT_EQ(run("unzip -tqq " + quote(pkg)).status, 0);
  }
}

// zip's -fz forces Zip64 records, so the copy must read and keep the Zip64 forms of the sizes and
// offsets.
TEST(ReplicateSinf, HandlesAZip64PackageFromZip) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "src/Payload/Foo.app");
  writeFile(dir / "src/Payload/Foo.app/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleExecutable</key><string>Foo</string></dict></plist>\n");
  writeFile(dir / "src/Payload/Foo.app/Foo", sinfBytes(5, 200000));
  std::string pkg = dir / "Foo.ipa";
  // Run from inside src, so the archive's names start with "Payload/".
  auto r = run("cd " + quote(dir / "src") + " && zip -q -fz -r " + quote(pkg) + " Payload");
  ASSERT_EQ(r.status, 0) << r.output;
  json before = dump(pkg);

  auto os = util::NewOperatingSystem();
  auto given = sinfs(1);
  auto ok = appstore::replicateSinf(*os, given, pkg);
  ASSERT_TRUE(ok) << ok.error().text();
  json after = dump(pkg);
  // expectCopied skips Zip64 blocks in the extra field, so a copied entry may drop them and still
  // count as the same.
  expectCopied(before, after);
  expectAppended(before, after, {{"Payload/Foo.app/SC_Info/Foo.sinf", given[0].Data}});
  EXPECT_EQ(run("unzip -tqq " + quote(pkg)).status, 0);
}

// Runs the two finishing steps in order, applyPatches from the temporary archive to pkg and then
// replicateSinf on pkg, and checks their combined layout.
TEST(ReplicateSinf, AfterTheRewriteThePackageEndsWithMetadataThenSinfs) {
  testsupport::TempDir dir;
  std::string tmp = dir / "Foo.ipa.tmp", pkg = dir / "Foo.ipa";
  makePackage(tmp,
              concat({{info("Payload/Foo.app/Info.plist", "Foo"),
                       manifest("Payload/Foo.app/SC_Info/Manifest.plist", {"SC_Info/Foo.sinf", "SC_Info/Bar.sinf"})},
                      bundleBody()}));
  json source = dump(tmp);
  auto os = util::NewOperatingSystem();
  appstore::Account account;
  account.Email = "jo@example.com";
  // An empty PlistValue as the metadata; the account's email still reaches the metadata entry as
  // apple-id and userName.
  ASSERT_TRUE(applyPatches(*os, plist::PlistValue(), account, tmp, pkg));
  auto given = sinfs(2);
  // Two sinfs for the manifest's two paths, so Foo.sinf gets given[0] and Bar.sinf gets given[1].
  ASSERT_TRUE(appstore::replicateSinf(*os, given, pkg));

  json after = dump(pkg);
  expectCopied(source, after);
  // The source's entries, then the metadata entry, then the sinfs in manifest order.
  std::vector<std::string> want = names(source);
  for (const char* n : {"iTunesMetadata.plist", "Payload/Foo.app/SC_Info/Foo.sinf", "Payload/Foo.app/SC_Info/Bar.sinf"})
    want.push_back(n);
  EXPECT_EQ(names(after), want);
  const auto& e = after["entries"];
  // Third from the end is the metadata, whose plist holds just the two account keys because the
  // metadata passed in was empty.
  EXPECT_EQ(e[e.size() - 3]["plist"], json({{"apple-id", "jo@example.com"}, {"userName", "jo@example.com"}}));
  EXPECT_EQ(e[e.size() - 2]["hex"], hex(given[0].Data));
  EXPECT_EQ(e[e.size() - 1]["hex"], hex(given[1].Data));
}

// Games ship packages of more than 65,535 files: every entry comes through the rewrite and
// the sinfs, and other readers list them all.
TEST(ReplicateSinf, APackageOfMoreThan65535EntriesKeepsThemAll) {
  testsupport::TempDir dir;
  const std::string tmp = dir / "Many.ipa.tmp", pkg = dir / "Many.ipa";
  // 100,005 entries exceeds the 65,535 that a classic end record can count, so the package needs
  // Zip64 counts.
  const size_t count = 100005;
  makeManyEntries(tmp, count);
  auto os = util::NewOperatingSystem();
  appstore::Account account;
  account.Email = "jo@example.com";
  // applyPatches adds iTunesMetadata.plist, and replicateSinf then adds one sinf, for count + 2
  // entries in all.
  ASSERT_TRUE(applyPatches(*os, plist::PlistValue(), account, tmp, pkg));
  const auto given = sinfs(1);
  auto ok = appstore::replicateSinf(*os, given, pkg);
  ASSERT_TRUE(ok) << ok.error().text();

  const std::vector<std::string> got = pythonNames(pkg);
  ASSERT_EQ(got.size(), count + 2);
  EXPECT_EQ(got[0], "Payload/Many.app/Info.plist");
  // The source's last entry sits at index count − 1 and ends the copied run before the two added
  // entries.
  EXPECT_EQ(got[count - 1], "Payload/Many.app/Assets/100003.txt");
  EXPECT_EQ(got[count], "iTunesMetadata.plist");
  EXPECT_EQ(got[count + 1], "Payload/Many.app/SC_Info/Many.sinf");
  // unzip's final summary line gives the total entry count, checked against count + 2 = 100,007.
  auto listed = run("unzip -l " + quote(pkg) + " | tail -n 1");
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find(" 100007 files"), std::string::npos) << listed.output;
  // The sinf as unzip extracts it, as one run of hex digits, compared against hex() of the given
  // data.
  auto sinf = run("unzip -p " + quote(pkg) + " Payload/Many.app/SC_Info/Many.sinf | od -An -tx1 | tr -d ' \\n'");
  EXPECT_EQ(sinf.output, hex(given[0].Data));
}

// A longer file at "<package>.tmp" takes no part in the rewrite: the package ends with its own
// end record and holds its entries and the sinf.
TEST(ReplicateSinf, ALongerFileBesideThePackageLeavesNoTail) {
  testsupport::TempDir dir;
  std::string pkg = dir / "Foo.ipa";
  makePackage(pkg, json::array({info("Payload/Foo.app/Info.plist", "Foo")}));
  // 2 << 20 is 2 MiB of noise, much longer than the finished package.
  const std::string old = sinfBytes(11, 2 << 20);
  // Written where a temporary archive named "<package>.tmp" would go, so a rewrite that reused
  // this file without truncating it would leave the noise at its end.
  writeFile(pkg + ".tmp", old);
  auto os = util::NewOperatingSystem();
  ASSERT_TRUE(appstore::replicateSinf(*os, sinfs(1), pkg));
  std::string bytes = readFile(pkg);
  // The finished package is shorter than the stale file, so it was not written over that file's
  // bytes.
  ASSERT_LT(bytes.size(), old.size());
  // With no comment, the end record is the last 22 bytes of the file and must open with its
  // signature.
  EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06", 4));
  EXPECT_EQ(names(dump(pkg)),
            (std::vector<std::string>{"Payload/Foo.app/Info.plist", "Payload/Foo.app/SC_Info/Foo.sinf"}));
}

// Covers a missing package, non-zip text, an empty file and a directory; each fails at the open,
// before any temporary archive is made.
TEST(ReplicateSinf, APackageThatCannotBeOpenedAsZipCreatesNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::string& pkg)> prepare;
  };
  const std::vector<Case> cases = {
      {"no such file", [](const std::string&) {}},
      {"an HTML page", [](const std::string& p) { writeFile(p, "<html><body>Forbidden</body></html>"); }},
      {"an empty file", [](const std::string& p) { writeFile(p, ""); }},
      {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  auto os = util::NewOperatingSystem();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    std::string pkg = dir / "Foo.ipa";
    c.prepare(pkg);
    // All four cases fail with the same text, so the zip reader's open is the first step that can
    // fail.
    EXPECT_EQ(errorText(appstore::replicateSinf(*os, sinfs(1), pkg)), "failed to open zip reader");
    // No temporary archive is created when the package cannot be read.
    EXPECT_FALSE(exists(pkg + ".tmp"));
  }
}

// Each case fails before the rename, and the package's bytes and the directory's contents are
// checked afterwards.
TEST(ReplicateSinf, FailuresBeforeTheReplacementLeaveThePackageUnchanged) {
  struct Case {
    const char* what;
    json entries;
    size_t sinfCount;
    std::string expected;
    bool prefixOnly = false;
    // Changes the package's bytes after it was made (a corrupted entry).
    std::function<void(std::string& bytes)> corrupt = nullptr;
  };
  const json twoPaths = json::array({"SC_Info/Foo.sinf", "SC_Info/Bar.sinf"});
  // An Info.plist plus a manifest listing paths; the paths below must all be judged to name one
  // file.
  auto sameFile = [](const json& paths) {
    return json::array(
        {info("Payload/Foo.app/Info.plist", "Foo"), manifest("Payload/Foo.app/SC_Info/Manifest.plist", paths)});
  };
  // The error quotes both paths as written in the manifest, the first listed first.
  auto sameFileText = [](const std::string& first, const std::string& second) {
    return "failed to replicate sinf: failed to zip sinfs: sinf paths \"" + first + "\" and \"" + second +
           "\" name the same file";
  };
  // Where the error ends in the property-list parser's own text, prefixOnly compares only the
  // expected start.
  const std::vector<Case> cases = {
      {"two manifest paths, one sinf",
       json::array(
           {info("Payload/Foo.app/Info.plist", "Foo"), manifest("Payload/Foo.app/SC_Info/Manifest.plist", twoPaths)}),
       1, "failed to replicate sinf: failed to zip sinfs: slices have different lengths"},
      {"two manifest paths, three sinfs",
       json::array(
           {info("Payload/Foo.app/Info.plist", "Foo"), manifest("Payload/Foo.app/SC_Info/Manifest.plist", twoPaths)}),
       3, "failed to replicate sinf: failed to zip sinfs: slices have different lengths"},
      // Paths that name one file, for whoever extracts the package: "." and empty elements
      // and a trailing slash make no other file, nor does a backslash for the extractors that
      // take it for a separator.
      {"a manifest naming one file twice", sameFile({"SC_Info/Foo.sinf", "SC_Info/Foo.sinf"}), 2,
       sameFileText("SC_Info/Foo.sinf", "SC_Info/Foo.sinf")},
      {"a manifest naming one file also with \"./\"", sameFile({"SC_Info/Foo.sinf", "./SC_Info/Foo.sinf"}), 2,
       sameFileText("SC_Info/Foo.sinf", "./SC_Info/Foo.sinf")},
      {"a manifest naming one file with repeated slashes and \".\"",
       sameFile({"SC_Info//Foo.sinf", "SC_Info/./Foo.sinf"}), 2,
       sameFileText("SC_Info//Foo.sinf", "SC_Info/./Foo.sinf")},
      {"a manifest naming one file with a backslash", sameFile({"SC_Info/Foo.sinf", "SC_Info\\Foo.sinf"}), 2,
       sameFileText("SC_Info/Foo.sinf", "SC_Info\\\\Foo.sinf")},
      {"a manifest naming one file with a trailing slash", sameFile({"SC_Info/Foo.sinf/", "SC_Info/Foo.sinf"}), 2,
       sameFileText("SC_Info/Foo.sinf/", "SC_Info/Foo.sinf")},
      {"a manifest naming its first file again third",
       sameFile({"SC_Info/Foo.sinf", "SC_Info/Bar.sinf", "./SC_Info/Foo.sinf"}), 3,
       sameFileText("SC_Info/Foo.sinf", "./SC_Info/Foo.sinf")},
      {"no Info.plist at all", json::array({{{"name", "Payload/Foo.app/Foo"}, {"text", "x"}}}), 1,
       "failed to read bundle name: could not read bundle name"},
      {"only a watch app's Info.plist", json::array({info("Payload/Foo.app/Watch/W.app/Info.plist", "W")}), 1,
       "failed to read bundle name: could not read bundle name"},
      {"a manifest that is no property list",
       json::array({info("Payload/Foo.app/Info.plist", "Foo"),
                    {{"name", "Payload/Foo.app/SC_Info/Manifest.plist"},
                     {"text", "<?xml version=\"1.0\"?><plist><dict><key>"}}}),
       1, "failed to read manifest plist: failed to unmarshal data: ", true},
      {"a manifest whose SinfPaths is a text",
       json::array({info("Payload/Foo.app/Info.plist", "Foo"),
                    plistEntry("Payload/Foo.app/SC_Info/Manifest.plist", {{"SinfPaths", "SC_Info/Foo.sinf"}})}),
       1, "failed to read manifest plist: failed to unmarshal data: SinfPaths is a string, not an array"},
      {"a manifest whose content is damaged",
       json::array(
           {info("Payload/Foo.app/Info.plist", "Foo"), manifest("Payload/Foo.app/SC_Info/Manifest.plist", twoPaths)}),
       2, "failed to read manifest plist: failed to copy data: ", true,
       [](std::string& bytes) {
         // The manifest's deflated data starts right after its name in the local header.
         std::string name = "Payload/Foo.app/SC_Info/Manifest.plist";
         // find returns the name's first occurrence, in the local header, ahead of its copy in the
         // central directory.
         size_t at = bytes.find(name) + name.size();
         // XORing the first 12 bytes with 0x5a changes the deflated data but not its recorded CRC
         // and sizes, so the copy fails while reading the manifest.
         for (size_t i = 0; i < 12; ++i) bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5a);
       }},
      {"an entry whose local header is gone",
       json::array({info("Payload/Foo.app/Info.plist", "Foo"), {{"name", "b"}, {"text", "second"}}}), 1,
       "failed to replicate zip: failed to open raw file: failed to open entry \"b\": no local header", false,
       [](std::string& bytes) { bytes[bytes.find(std::string("PK\x03\x04", 4), 4) + 2] = 'X'; }},
      {"a bad Info.plist is read even when a manifest exists",
       json::array({{{"name", "Payload/Foo.app/Info.plist"}, {"text", "<?xml version=\"1.0\"?><plist><array>"}},
                    manifest("Payload/Foo.app/SC_Info/Manifest.plist", twoPaths)}),
       2, "failed to read info plist: failed to unmarshal data: ", true},
      {"an Info.plist that is an array", json::array({plistEntry("Payload/Foo.app/Info.plist", json::array({"Foo"}))}),
       1, "failed to read info plist: failed to unmarshal data: property list is a array, not a dictionary"},
      {"no manifest and no sinf", json::array({info("Payload/Foo.app/Info.plist", "Foo")}), 0,
       "failed to replicate sinf: no sinf to write"},
      // Paths that would put an entry outside the app bundle for whoever extracts the package.
      {"a manifest path that climbs out",
       json::array({info("Payload/Foo.app/Info.plist", "Foo"),
                    manifest("Payload/Foo.app/SC_Info/Manifest.plist", {"SC_Info/Foo.sinf", "../../Bar.sinf"})}),
       2, "failed to replicate sinf: sinf path \"../../Bar.sinf\" leaves the app bundle"},
      {"a manifest path that is \"..\" alone",
       json::array(
           {info("Payload/Foo.app/Info.plist", "Foo"), manifest("Payload/Foo.app/SC_Info/Manifest.plist", {".."})}),
       1, "failed to replicate sinf: sinf path \"..\" leaves the app bundle"},
      {"an absolute manifest path",
       json::array({info("Payload/Foo.app/Info.plist", "Foo"),
                    manifest("Payload/Foo.app/SC_Info/Manifest.plist", {"/tmp/Foo.sinf"})}),
       1, "failed to replicate sinf: sinf path \"/tmp/Foo.sinf\" leaves the app bundle"},
      {"a manifest path with backslashes",
       json::array({info("Payload/Foo.app/Info.plist", "Foo"),
                    manifest("Payload/Foo.app/SC_Info/Manifest.plist", {"SC_Info\\..\\..\\x.sinf"})}),
       1, "failed to replicate sinf: sinf path \"SC_Info\\\\..\\\\..\\\\x.sinf\" leaves the app bundle"},
      {"an executable name that climbs out", json::array({info("Payload/Foo.app/Info.plist", "../../../Foo")}), 1,
       "failed to replicate sinf: executable name \"../../../Foo\" leaves the app bundle"},
      // Property lists of a few kilobytes that stand for more values than a store answer may
      // hold (262,144), read whole into a value tree otherwise.
      {"an Info.plist of 4,184 bytes standing for 4.18 million values",
       json::array({sharedListEntry("Payload/Foo.app/Info.plist", 2048)}), 1,
       "failed to read info plist: failed to unmarshal data: property list holds too many values"},
      {"an Info.plist standing for 285,000 values", json::array({sharedListEntry("Payload/Foo.app/Info.plist", 140)}),
       1, "failed to read info plist: failed to unmarshal data: property list holds too many values"},
      {"a manifest standing for 4.18 million values",
       json::array({info("Payload/Foo.app/Info.plist", "Foo"),
                    sharedListEntry("Payload/Foo.app/SC_Info/Manifest.plist", 2048)}),
       1, "failed to read manifest plist: failed to unmarshal data: property list holds too many values"},
  };
  // The expected texts show the order of the checks: bundle name, Info.plist, manifest, then the
  // sinf paths and count.
  auto os = util::NewOperatingSystem();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    std::string pkg = dir / "Foo.ipa";
    makePackage(pkg, c.entries);
    // The damage is applied to the finished package file, after pkgtool.py has written it.
    if (c.corrupt) {
      std::string bytes = readFile(pkg);
      c.corrupt(bytes);
      writeFile(pkg, bytes);
    }
    // Taken after any damage, so "unchanged" means unchanged by the call itself.
    const std::string original = readFile(pkg);

    std::string text = errorText(appstore::replicateSinf(*os, sinfs(c.sinfCount), pkg));
    // For the prefix cases, the part of the message that comes from the parser is not compared.
    if (c.prefixOnly)
      EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << text;
    else
      EXPECT_EQ(text, c.expected);
    // Each failure happens before the replacement, so the package keeps its exact bytes.
    EXPECT_EQ(readFile(pkg), original) << "the package is unchanged";
    // Exactly one directory entry, the package, so no temporary archive is left behind on any
    // failure.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
        << "no temporary archive is left";
  }
}

// The replacement of the package by its new file: the package is never removed first, and
// when a step fails the package stays as it was and nothing is left beside it; a directory
// at "<package>.tmp" is not the program's and stays.
TEST(ReplicateSinf, FailuresOfTheReplacement) {
  // Each case fails at most one file operation through FailingOS, then checks the result, the
  // package and the directory.
  struct Case {
    const char* what;
    std::string failing;  // the operation FailingOS fails ("": none)
    bool besideTmp;       // a directory "<package>.tmp" beside the package
    // The failure's text as its start and its end, "<package>" standing for the package's
    // path (the temporary's name in between is random); both empty: the call succeeds.
    std::string start, end;
    std::vector<std::string> files;  // the directory's names afterwards
  };
  // In the "remove" case the call still succeeds, so the success path never relies on Remove
  // succeeding.
  const std::vector<Case> cases = {
      {"the package is not removed before the rename replaces it", "remove", false, "", "", {"Foo.ipa"}},
      {"the rename fails: the package stays, the finished archive is removed",
       "rename",
       false,
       "failed to rename temporary archive: rename <package>.",
       ".tmp <package>: Invalid cross-device link",
       {"Foo.ipa"}},
      {"the temporary archive cannot be created",
       "create",
       false,
       "failed to open file: open <package>.",
       ".tmp: Permission denied",
       {"Foo.ipa"}},
      {"a directory named \"<package>.tmp\" is neither used nor removed", "", true, "", "", {"Foo.ipa", "Foo.ipa.tmp"}},
  };
  const auto given = sinfs(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string pkg = dir / "Foo.ipa";
    makePackage(pkg, json::array({info("Payload/Foo.app/Info.plist", "Foo")}));
    // A pre-existing directory at "<package>.tmp", which the call must neither write into nor
    // remove.
    if (c.besideTmp) std::filesystem::create_directory(pkg + ".tmp");
    const std::string original = readFile(pkg);
    // A new FailingOS per case, since each case fails a different operation.
    FailingOS failing(c.failing);
    auto ok = appstore::replicateSinf(failing, given, pkg);
    // An empty start means the call is expected to succeed.
    if (c.start.empty()) {
      ASSERT_TRUE(ok) << ok.error().text();
      EXPECT_EQ(names(dump(pkg)),
                (std::vector<std::string>{"Payload/Foo.app/Info.plist", "Payload/Foo.app/SC_Info/Foo.sinf"}));
    } else {
      const std::string text = errorText(ok);
      // The random part of the temporary's name lies between start and end, so only the two ends
      // are compared, after "<package>" is replaced by the real path.
      EXPECT_TRUE(text.starts_with(util::replaceAll(c.start, "<package>", pkg))) << text;
      EXPECT_TRUE(text.ends_with(util::replaceAll(c.end, "<package>", pkg))) << text;
      // Even when the rename fails after the new archive is finished, the package keeps its
      // original bytes.
      EXPECT_EQ(readFile(pkg), original);
    }
    // After a failed rename or create, only the package remains, so the finished or partial
    // temporary archive was removed.
    EXPECT_EQ(testsupport::fileNames(dir.path()), c.files);
  }
}

// The entries of an ordinary package come out unchanged and are copied as one run, after
// every entry was taken; a copy that fails inside it leaves no temporary archive.
TEST(ReplicateSinf, ACopyThatFailsInsideARunLeavesNoTemporaryArchive) {
  // A final stored 100,000-byte entry, so the package can be cut inside that entry's data.
  const json entries =
      concat({json::array({info("Payload/Foo.app/Info.plist", "Foo")}), bundleBody(),
              json::array({{{"name", "Payload/Foo.app/last.bin"}, {"noise", 100000}, {"method", "stored"}}})});
  struct Case {
    const char* what;
    std::function<void(const std::string& pkg)> before;  // once the package's directory is read
    std::string want;
    bool packageStays;
  };
  // Both actions run from beforeCreate, after the package's directory was read and before the
  // temporary archive is written.
  const Case cases[] = {
      {"the package is cut inside its last entry",
       [](const std::string& pkg) {
         std::string bytes = readFile(pkg);
         // Cuts the package 5,000 bytes past the start of last.bin's name in its local header,
         // inside its stored data, so the copy runs out of input.
         ASSERT_EQ(::truncate(pkg.c_str(), static_cast<off_t>(bytes.find("Payload/Foo.app/last.bin") + 5000)), 0);
       },
       "failed to replicate zip: failed to copy file: failed to read entry \"Payload/Foo.app/last.bin\": the archive "
       "ends inside the entry's data",
       false},
      {"the file size limit is met inside the executable's bytes",
       [](const std::string& pkg) {
         std::string bytes = readFile(pkg);
         // Caps the size of files this process writes at 60,000 bytes past the executable's name
         // offset, inside the executable's 120,000 stored bytes.
         rlimit limit{bytes.find("Payload/Foo.app/Foo") + 60000, RLIM_INFINITY};
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
       },
       "failed to replicate zip: failed to copy file: failed to copy entry \"Payload/Foo.app/Foo\": File too large",
       true},
  };
  // Ignoring SIGXFSZ turns a write past the size limit into an EFBIG error instead of killing the
  // test process.
  auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  rlimit unlimited{};
  // The current limits are saved so each case can restore them after its call.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    std::string pkg = dir / "Foo.ipa";
    makePackage(pkg, entries);
    const std::string original = readFile(pkg);
    FailingOS os("");
    // Captured by reference, so the lambda sees this iteration's case and package path when the
    // temporary archive is created.
    os.beforeCreate = [&] { c.before(pkg); };
    // The size limit applies to the whole process, so it is lifted right after this call, before
    // the test reads or writes anything else.
    std::string text = errorText(appstore::replicateSinf(os, sinfs(1), pkg));
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_EQ(text, c.want);
    // Only the size-limit case leaves the package intact; the truncation case damages the package
    // itself.
    if (c.packageStays) {
      EXPECT_EQ(readFile(pkg), original);
    }
    EXPECT_EQ(testsupport::fileNames(dir.path()), std::vector<std::string>{"Foo.ipa"})
        << "no temporary archive is left";
  }
  // Restores the previous SIGXFSZ handler, so later tests get the default behaviour back.
  std::signal(SIGXFSZ, oldSignal);
}

}  // namespace
