// Download against the fake store: ticket, destination, streamed package and rewrite.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "pkg/appstore/error.h"
#include "pkg/plist/plist.h"
#include "pkg/util/durable_file.h"
#include "pkg/zip/zip.h"
#include "tests/pkg/appstore/store_fixture.h"
#include "tests/support/command.h"
#include "tests/support/forwarding_os.h"
#include "tests/support/machine_os.h"
#include "tests/support/odd_files.h"
#include "tests/support/unprivileged.h"
#include "tests/support/whole_file.h"

namespace appstoretest {
namespace {

using fakes::Endpoint;
using fakes::Plist;
using namespace std::chrono_literals;

// Standard CRC-32 as ZIP uses it (reflected polynomial 0xedb88320, start value and final
// complement all ones), computed one bit at a time, which is enough for the few short entries
// these tests write.
uint32_t crc32(std::string_view data) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only then, with no branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// ZIP fields are little-endian: put16 writes the low byte first and put32 the low half first, so
// 0x12345678 goes out as the bytes 78 56 34 12.
void put16(std::string& out, uint16_t v) { out += static_cast<char>(v & 0xff), out += static_cast<char>(v >> 8); }
void put32(std::string& out, uint32_t v) { put16(out, v & 0xffff), put16(out, v >> 16); }

// Writes a small package of stored entries (name, content), byte by byte, so the fixture
// does not depend on the archive writer under test.
void writePackage(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // file gathers each local header followed by its data; central gathers the central-directory
  // records, which are appended after the last entry's data.
  std::string file, central;
  for (const auto& [name, content] : entries) {
    // Offsets and sizes are 32-bit and no ZIP64 fields are written, so the packages these tests
    // build must stay under 4 GiB.
    const uint32_t offset = static_cast<uint32_t>(file.size());
    const uint32_t crc = crc32(content), size = static_cast<uint32_t>(content.size());
    // Local header: signature, version needed 20, no flags, method 0 (stored), then one fixed word
    // for modification time and date, so the bytes do not depend on the clock.
    put32(file, 0x04034b50), put16(file, 20), put16(file, 0), put16(file, 0), put32(file, 0x00210000);
    // Stored data is not compressed, so the compressed and uncompressed sizes are the same. The
    // extra field is empty, which lets the name and the content follow at once.
    put32(file, crc), put32(file, size), put32(file, size), put16(file, static_cast<uint16_t>(name.size())),
        put16(file, 0);
    file += name + content;
    // Central record: signature, version made by, version needed, flags and method, the last three
    // matching the local header.
    put32(central, 0x02014b50), put16(central, 0x031e), put16(central, 20), put16(central, 0), put16(central, 0);
    put32(central, 0x00210000), put32(central, crc), put32(central, size), put32(central, size);
    put16(central, static_cast<uint16_t>(name.size())), put16(central, 0), put16(central, 0), put16(central, 0);
    // Comment length, disk number and internal attributes are zero. The external attributes hold
    // the Unix mode 0644 in their upper 16 bits, and the last field points back at the local
    // header.
    put16(central, 0), put32(central, 0644u << 16), put32(central, offset);
    central += name;
  }
  const uint32_t directoryAt = static_cast<uint32_t>(file.size());
  file += central;
  // End record: both disk numbers zero, the entry count twice (on this disk and in all, 16 bits
  // each), then the directory's size and offset and an empty comment.
  put32(file, 0x06054b50), put16(file, 0), put16(file, 0), put16(file, static_cast<uint16_t>(entries.size()));
  put16(file, static_cast<uint16_t>(entries.size())), put32(file, static_cast<uint32_t>(central.size()));
  put32(file, directoryAt), put16(file, 0);
  // An ASSERT here returns only from this helper, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  ASSERT_TRUE(testsupport::writeWholeFile(path, file, 0644));
}

// Writes a package with zip, its two entries deflated, and returns the offset of a byte in
// the middle of the first entry's deflated data.
int64_t writeDeflatedPackage(const std::string& path) {
  // The tree lives in its own temporary directory, removed when the helper returns; only the
  // archive at path outlives it.
  testsupport::TempDir tree;
  const std::string app = tree / "Payload/Example.app";
  std::filesystem::create_directories(app);
  std::string info = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>\n";
  // Two hundred near-identical lines make the Info.plist large and repetitive, so zip deflates it;
  // the method check below confirms that it was not stored.
  for (int i = 0; i < 200; ++i) info += "<key>line " + std::to_string(i) + "</key><string>value</string>\n";
  info += "</dict></plist>\n";
  EXPECT_TRUE(testsupport::writeWholeFile(app + "/Info.plist", info, 0644));
  EXPECT_TRUE(
      testsupport::writeWholeFile(app + "/Example", testsupport::noise(3000, 3) + std::string(3000, 'x'), 0644));
  // Run from inside the tree so the entry names start with Payload/; -X leaves out the extra file
  // attributes. The entry at offset 0 is the Info.plist, the first name given.
  auto zipped =
      testsupport::run("cd " + testsupport::quote(tree.path()) + " && zip -q -X -r " + testsupport::quote(path) +
                       " Payload/Example.app/Info.plist Payload/Example.app/Example");
  EXPECT_EQ(zipped.status, 0) << zipped.output;
  const std::string bytes = *testsupport::readWholeFile(path);
  // Little-endian readers over the archive's bytes, used on the first local header, which starts
  // at offset 0.
  auto le16 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
  auto le32 = [&](size_t at) { return static_cast<uint32_t>(le16(at)) | static_cast<uint32_t>(le16(at + 2)) << 16; };
  // Offset 8 of a local header holds the compression method, and 8 is deflate.
  EXPECT_EQ(le16(8), 8) << "the first entry is deflated";
  // A local header is 30 fixed bytes, then the name (its length at offset 26) and the extra field
  // (its length at 28). A 30-byte name with no extra field puts the data at 60.
  const size_t dataAt = 30 + le16(26) + le16(28);
  // The compressed size sits at offset 18, and half of it lands in the middle of the deflated
  // data: 60 + 400 / 2 = 260 for 400 compressed bytes.
  return static_cast<int64_t>(dataAt + le32(18) / 2);
}

// The Info.plist of the test packages, naming the executable "Example".
const std::string kInfoPlist =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
    "<string>Example</string></dict></plist>";

// Records what Download reports: the last SetMax value and how many times it came, and the total
// of all Add calls.
class recordingProgress : public appstore::ProgressIndicator {
 public:
  void SetMax(int64_t bytes) override {
    max = bytes;
    ++maxCalls;
  }
  void Add(int64_t bytes) override { sum += bytes; }
  // max starts at -2, which no package size equals, so a value that was never set cannot pass for
  // a real one.
  int64_t max = -2, sum = 0;
  int maxCalls = 0;
};

class DownloadTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // When the base SetUp failed fatally, the members it was to prepare cannot be relied on, so
    // nothing more is done.
    if (HasFatalFailure()) return;
    package_ = dir_ / "source.ipa";
    // The two-entry package the fake store serves by default; some tests write other bytes to the
    // same path.
    ASSERT_NO_FATAL_FAILURE(writePackage(
        package_, {{"Payload/Example.app/Info.plist", kInfoPlist}, {"Payload/Example.app/Example", "binary"}}));
    out_ = dir_ / "out";
    std::filesystem::create_directory(out_);
  }
  // A ticket whose package lies on the fake store, with the MD5 of `package` (empty: the
  // package of the test; "-": none).
  void enqueueTicket(Plist metadata, std::string md5 = "") {
    // The MD5 is taken from package_ when the ticket is queued, so a test that rewrites package_
    // has to queue its ticket afterwards.
    if (md5.empty()) {
      auto sum = fakes::md5OfFile(package_);
      ASSERT_TRUE(sum) << sum.error().text();
      md5 = *sum;
    }
    // The second sinf's length is given as 11, so the std::string keeps the NUL and the bytes
    // after it. A "-" digest becomes an empty md5, which the tests use as a ticket without one.
    fake_->enqueue(Endpoint::Ticket,
                   fakes::ticketAnswer({{.url = fake_->url("p25-buy.store.test", "/packages/source.ipa"),
                                         .md5 = md5 == "-" ? "" : md5,
                                         .sinfs = {{11, "first sinf"}, {12, std::string("second\0sinf", 11)}},
                                         .metadata = metadata}}));
  }
  void enqueuePackage() { fake_->enqueue(Endpoint::Package, fakes::packageFile(package_)); }
  // The plain input: the sample account, the test app and out_ as the output, with no progress
  // indicator and no external version.
  appstore::DownloadInput input() { return {.Account = sampleAccount(), .App = kApp, .OutputPath = out_}; }
  // Version 1.2 downloaded and finished as the application finishes it (Download, then
  // ReplicateSinf): the complete package at dest.
  void downloadComplete(const std::string& dest) {
    enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
    enqueuePackage();
    // Download alone leaves a package that ReplicateSinf then finishes with the sinfs Download
    // returned.
    auto first = store_->Download(input());
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(store_->ReplicateSinf({.Sinfs = first->Sinfs, .PackagePath = dest}));
  }

  std::string package_, out_;
};

TEST_F(DownloadTest, DownloadsAndRewritesThePackage) {
  // The ticket's metadata names another account under its account key. The checks below expect the
  // metadata entry to carry the account's email under both account keys instead.
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"},
                             {"itemName", "Example"},
                             {"apple-id", "someone@else"},
                             {"softwareVersionExternalIdentifier", int64_t(800)}}));
  enqueuePackage();
  auto progress = std::make_shared<recordingProgress>();
  // ExternalVersionID goes out as the ticket request's externalVersionId field, which is checked
  // at the end.
  auto out = store_->Download(
      {.Account = sampleAccount(), .App = kApp, .OutputPath = out_, .Progress = progress, .ExternalVersionID = "800"});
  ASSERT_TRUE(out) << out.error().text();
  // The file name is the bundle ID, the app ID and the ticket's bundleShortVersionString, joined
  // by underscores.
  EXPECT_EQ(out->DestinationPath, out_ + "/com.example.app_42_1.2.ipa");
  ASSERT_EQ(out->Sinfs.size(), 2u);
  EXPECT_EQ(out->Sinfs[0].ID, 11);
  EXPECT_EQ(out->Sinfs[0].Data, "first sinf");
  EXPECT_EQ(out->Sinfs[1].Data, std::string("second\0sinf", 11));
  // Only the finished package is left; the temporary it was written in is gone.
  EXPECT_EQ(testsupport::fileNames(out_), std::vector<std::string>{"com.example.app_42_1.2.ipa"})
      << "the temporary file is removed";
  const auto size = static_cast<int64_t>(std::filesystem::file_size(package_));
  // SetMax is called exactly once with the package's size, and the Add calls sum to that same
  // size.
  EXPECT_EQ(progress->maxCalls, 1);
  EXPECT_EQ(progress->max, size);
  EXPECT_EQ(progress->sum, size);

  auto reader = zip::Reader::openFile(testsupport::machineOS(), out->DestinationPath);
  ASSERT_TRUE(reader) << reader.error().text();
  const auto& entries = reader->entries();
  // The package's two entries come first, then the metadata entry, then one sinf entry: only the
  // first of the ticket's two sinfs is written.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "Payload/Example.app/Info.plist");
  EXPECT_EQ(entries[2].name, "iTunesMetadata.plist");
  // Without a manifest, the first sinf goes under the executable's name.
  EXPECT_EQ(entries[3].name, "Payload/Example.app/SC_Info/Example.sinf");
  auto sinf = reader->openEntry(3);
  ASSERT_TRUE(sinf);
  EXPECT_EQ(sinf->readAll().value_or("(unreadable)"), "first sinf");
  auto entry = reader->openEntry(2);
  ASSERT_TRUE(entry);
  auto bytes = entry->readAll();
  ASSERT_TRUE(bytes);
  // bplist00 opens a binary property list, so the metadata entry is written in binary form.
  EXPECT_TRUE(bytes->starts_with("bplist00"));
  auto meta = plist::parsePlist(*bytes);
  ASSERT_TRUE(meta);
  // Both account keys come from the account, not from the ticket, while itemName and the integer
  // version identifier pass through unchanged.
  EXPECT_EQ(*meta->find("apple-id")->string(), "user@example.com");
  EXPECT_EQ(*meta->find("userName")->string(), "user@example.com");
  EXPECT_EQ(*meta->find("itemName")->string(), "Example");
  EXPECT_EQ(meta->find("softwareVersionExternalIdentifier")->integer(), 800);

  auto tickets = fake_->requests(Endpoint::Ticket);
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0].field("externalVersionId")->text(), "800");
  EXPECT_EQ(fake_->requests(Endpoint::Package).size(), 1u);
}

TEST_F(DownloadTest, MetadataStringsWithNulBytesAreWrittenBackWhole) {
  // The ticket as a binary property list: a string with U+0000 (in the UTF-16 form, which the
  // reader keeps whole) reaches the metadata entry uncut. The ASCII form is written whole as
  // well (ApplyPatches tests, read back by python).
  using plist::PlistValue;
  // Eight bytes with a NUL in the middle and non-ASCII UTF-8 on both sides; the explicit length
  // keeps everything after the NUL.
  const std::string wide("caf\xc3\xa9\0\xc3\xbc", 8);
  auto md5 = fakes::md5OfFile(package_);
  ASSERT_TRUE(md5);
  PlistValue item(
      PlistValue::Dict{{"URL", PlistValue(fake_->url("p25-buy.store.test", "/packages/source.ipa"))},
                       {"md5", PlistValue(*md5)},
                       {"sinfs", PlistValue(PlistValue::Array{PlistValue(PlistValue::Dict{
                                     {"id", PlistValue(11)}, {"sinf", PlistValue(PlistValue::Bytes{1, 2, 3})}})})},
                       {"metadata", PlistValue(PlistValue::Dict{{"bundleShortVersionString", PlistValue("1.2")},
                                                                {"itemName", PlistValue("Example")},
                                                                {"artistName", PlistValue(wide)}})}});
  // The ticket is written by hand as a binary property list and served with the plist content
  // type, instead of through ticketAnswer.
  auto body = plist::writeBinaryPlist(PlistValue(PlistValue::Dict{{"songList", PlistValue(PlistValue::Array{item})}}));
  ASSERT_TRUE(body) << body.error().text();
  fakes::Answer ticket;
  ticket.contentType = "application/x-apple-plist";
  ticket.body = *body;
  fake_->enqueue(Endpoint::Ticket, ticket);
  enqueuePackage();
  auto out = store_->Download(input());
  ASSERT_TRUE(out) << out.error().text();

  auto reader = zip::Reader::openFile(testsupport::machineOS(), out->DestinationPath);
  ASSERT_TRUE(reader) << reader.error().text();
  // The metadata entry, before the sinf entry.
  ASSERT_EQ(reader->entries().size(), 4u);
  auto entry = reader->openEntry(2);
  ASSERT_TRUE(entry);
  auto bytes = entry->readAll();
  ASSERT_TRUE(bytes);
  auto meta = plist::parsePlist(*bytes);
  ASSERT_TRUE(meta) << meta.error().text();
  ASSERT_NE(meta->find("itemName"), nullptr);
  EXPECT_EQ(*meta->find("itemName")->string(), "Example");
  // All eight bytes come back, so neither reading the ticket nor writing the metadata cut the
  // string at its NUL.
  EXPECT_EQ(*meta->find("artistName")->string(), wide);
}

TEST_F(DownloadTest, WithoutAVersionTheTicketNamesNoneAndTheFileSaysUnknown) {
  enqueueTicket(Plist::dict({{"itemName", "Example"}}));
  enqueuePackage();
  auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = out_});
  ASSERT_TRUE(out) << out.error().text();
  // With no bundleShortVersionString, the version part of the name is "unknown".
  EXPECT_EQ(out->DestinationPath, out_ + "/com.example.app_42_unknown.ipa");
  auto tickets = fake_->requests(Endpoint::Ticket);
  ASSERT_EQ(tickets.size(), 1u);
  // The input has no ExternalVersionID, so the request carries no externalVersionId field at all.
  EXPECT_EQ(tickets[0].field("externalVersionId"), nullptr);
}

TEST_F(DownloadTest, DestinationFollowsTheOutputPath) {
  struct Case {
    const char* name;
    std::string output;
    Plist version;
    std::string want;
  };
  const std::string cwd = std::filesystem::current_path().string();
  // A trailing slash is kept as written, which doubles the slash. A path that does not exist is
  // taken as the file name. Each '/' in the version becomes '_', so "1/../../../escape" stays one
  // name. An integer version prints as its digits.
  const Case cases[] = {
      {"existing directory with a trailing slash", out_ + "/", Plist(int64_t(7)), out_ + "//com.example.app_42_7.ipa"},
      {"missing path is the file itself", out_ + "/chosen-name", Plist("1.0"), out_ + "/chosen-name"},
      {"version with slashes stays inside", out_, Plist("1/../../../escape"),
       out_ + "/com.example.app_42_1_.._.._.._escape.ipa"},
      {"empty output path is the working directory", "", Plist("3.1"), dir_.path() + "/com.example.app_42_3.1.ipa"},
  };
  for (const auto& c : cases) {
    fake_->reset();
    enqueueTicket(Plist::dict({{"bundleShortVersionString", c.version}}));
    enqueuePackage();
    // An empty output path means the working directory, so this case moves into dir_ for the call.
    if (c.output.empty()) std::filesystem::current_path(dir_.path());
    auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = c.output});
    // The working directory is restored before any ASSERT can return, so a failing case does not
    // leave later code running in dir_.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(out) << c.name << ": " << out.error().text();
    EXPECT_EQ(out->DestinationPath, c.want) << c.name;
    EXPECT_TRUE(zip::Reader::openFile(testsupport::machineOS(), c.want)) << c.name;
  }
}

TEST_F(DownloadTest, AnUnreadableOutputPathFailsBeforeThePackageIsFetched) {
  ASSERT_TRUE(testsupport::writeWholeFile(dir_ / "plain", "x", 0644));
  enqueueTicket(Plist::dict());
  enqueuePackage();
  // plain is a regular file, so stat on a path below it fails with ENOTDIR.
  auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = dir_ / "plain/below"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(),
            "failed to resolve destination path: failed to determine whether path is a directory: "
            "failed to read file metadata: stat " +
                (dir_ / "plain/below") + ": Not a directory");
  // The ticket is fetched first, but the failure comes before any package request.
  EXPECT_EQ(fake_->requests(Endpoint::Ticket).size(), 1u);
  EXPECT_TRUE(fake_->requests(Endpoint::Package).empty());
}

// What a directory holds: every name with its bytes (a link as "-> target").
std::map<std::string, std::string> contents(const std::string& dir) {
  // Keyed by name, so two snapshots compare regardless of listing order. A link is recorded by its
  // target without being followed, and a directory only by a marker.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Checked before is_regular_file, which follows links and would read the target's bytes.
    if (e.is_symlink())
      out[name] = "-> " + std::filesystem::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[name] = *testsupport::readWholeFile(e.path().string());
    else
      out[name] = "(directory)";
  }
  return out;
}

TEST_F(DownloadTest, AFailedDownloadLeavesTheDirectoryAsItWas) {
  // An earlier good package of the same version, and a file of another app.
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
  enqueuePackage();
  auto first = store_->Download(input());
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(testsupport::writeWholeFile(out_ + "/other.ipa", "another app", 0644));
  // The snapshot each failing case must leave exactly: the earlier package, byte for byte, and
  // other.ipa.
  const auto before = contents(out_);

  const std::string notZip = dir_ / "not-a-zip.html";
  ASSERT_TRUE(testsupport::writeWholeFile(notZip, "<html>200 but not a package</html>", 0644));
  const auto size = static_cast<int64_t>(std::filesystem::file_size(package_));
  // Where the stored executable's content lies in the package, and a package of deflated
  // entries from zip with the offset of a byte inside its first entry's data.
  const int64_t storedAt = static_cast<int64_t>(testsupport::readWholeFile(package_)->find("binary"));
  const std::string deflated = dir_ / "deflated.ipa";
  int64_t deflatedAt = 0;
  ASSERT_NO_FATAL_FAILURE(deflatedAt = writeDeflatedPackage(deflated));
  // A plain http server that would hand out the package after a redirect.
  testsupport::TestServer plain(testsupport::TestServer::Scheme::Http);
  int plainRequests = 0;
  plain.routes().Get("/source.ipa", [&](const httplib::Request&, httplib::Response& res) {
    ++plainRequests;
    res.set_content(*testsupport::readWholeFile(package_), "application/octet-stream");
  });
  plain.start();
  const std::string packageUrl = fake_->url("p25-buy.store.test", "/packages/source.ipa");
  const std::string plainUrl = plain.baseUrl() + "/source.ipa";
  struct Case {
    const char* what;
    std::function<void()> script;
    std::string want;  // the whole text, or its start when it ends with "..."
  };
  const std::vector<Case> cases = {
      {"a 404 page",
       [&] {
         enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
         fake_->enqueue(Endpoint::Package, fakes::packageNotFound());
       },
       "failed to download file: the store answered the package request with status 404"},
      {"a 500 page",
       [&] {
         enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
         fake_->enqueue(Endpoint::Package, fakes::packageError(500));
       },
       "failed to download file: the store answered the package request with status 500"},
      {"a body cut short",
       [&] {
         enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
         // Only half of the package's bytes are sent.
         fake_->enqueue(Endpoint::Package, fakes::packageCut(package_, size / 2));
       },
       "failed to download file: failed to write file: ..."},
      {"a corrupted package",
       [&] {
         enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
         // Byte 40 is damaged while the ticket holds the original MD5.
         fake_->enqueue(Endpoint::Package, fakes::packageCorrupted(package_, 40));
       },
       "failed to download file: the package's MD5 ..."},
      {"a package address that is not https",
       [&] {
         // The ticket itself names a plain-http package address. No package answer is queued,
         // since none may be requested.
         fake_->enqueue(Endpoint::Ticket,
                        fakes::ticketAnswer({{.url = "http://127.0.0.1:" + std::to_string(fake_->port()) + "/x.ipa",
                                              .metadata = Plist::dict({{"bundleShortVersionString", "1.2"}})}}));
       },
       "failed to download file: package address \"http://127.0.0.1:" + std::to_string(fake_->port()) +
           "/x.ipa\" is not https"},
      {"a body that is no package, with its MD5",
       [&] {
         // The non-package file with its correct MD5 passes the digest check, so the failure comes
         // only when the archive is opened.
         enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}), *fakes::md5OfFile(notZip));
         fake_->enqueue(Endpoint::Package, fakes::packageFile(notZip));
       },
       "failed to apply patches: failed to open zip reader: not a valid zip archive"},
      {"a body that is no package, without an MD5",
       [&] {
         enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}), "-");
         fake_->enqueue(Endpoint::Package, fakes::packageFile(notZip));
       },
       "failed to apply patches: failed to open zip reader: not a valid zip archive"},
      // Without an MD5 in the ticket, the entries' CRC-32 values show the damage.
      {"a stored entry damaged on the way, without an MD5",
       [&] {
         enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}), "-");
         // With no digest to compare, the damage inside the stored data is caught by the entry's
         // CRC-32.
         fake_->enqueue(Endpoint::Package, fakes::packageCorrupted(package_, storedAt + 2));
       },
       "failed to download file: failed to check package: failed to read entry \"Payload/Example.app/Example\": "
       "checksum mismatch"},
      {"a deflated entry damaged on the way, without an MD5",
       [&] {
         // The ticket has no md5 and points at the usual package address. The deflated package is
         // served with a byte inside its first entry's data damaged. The exact error comes from
         // decompression, so only the prefix is checked.
         fake_->enqueue(Endpoint::Ticket,
                        fakes::ticketAnswer(
                            {{.url = packageUrl, .metadata = Plist::dict({{"bundleShortVersionString", "1.2"}})}}));
         fake_->enqueue(Endpoint::Package, fakes::packageCorrupted(deflated, deflatedAt));
       },
       "failed to download file: failed to check package: failed to read entry \"Payload/Example.app/Info.plist\": "
       "..."},
      {"a package address that redirects to plain http",
       [&] {
         enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
         fake_->enqueue(Endpoint::Package, fakes::packageRedirect(plainUrl));
       },
       "failed to download file: request failed: received error: Get \"" + packageUrl + "\": redirect to \"" +
           plainUrl + "\" is not https"},
      {"a package address that redirects to plain http on a later hop",
       [&] {
         enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
         // The first answer redirects over https to another address on the fake store. The second,
         // answering that request, redirects to plain http, and the error names the hop that did
         // it.
         fake_->enqueue(Endpoint::Package, fakes::packageRedirect(packageUrl + "-moved", 301));
         fake_->enqueue(Endpoint::Package, fakes::packageRedirect(plainUrl, 307));
       },
       "failed to download file: request failed: received error: Get \"" + packageUrl + "-moved\": redirect to \"" +
           plainUrl + "\" is not https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_->reset();
    c.script();
    auto out = store_->Download(input());
    if (out) {
      ADD_FAILURE() << "the download succeeded";
      continue;
    }
    std::string text = out.error().text();
    // A want ending in "..." is matched as a prefix, for texts whose tail comes from the system or
    // a library.
    if (c.want.ends_with("..."))
      EXPECT_TRUE(text.starts_with(c.want.substr(0, c.want.size() - 3))) << text;
    else
      EXPECT_EQ(text, c.want);
    // Each failing case leaves the directory exactly as the snapshot: no temporary, and the
    // earlier package untouched.
    EXPECT_EQ(contents(out_), before) << "the earlier package is kept and nothing is left behind";
  }
  EXPECT_EQ(plainRequests, 0) << "no request went out over plain http";
}

TEST_F(DownloadTest, UndamagedPackagesAndHttpsRedirectsArrive) {
  const std::string deflated = dir_ / "deflated.ipa";
  ASSERT_NO_FATAL_FAILURE(writeDeflatedPackage(deflated));
  const std::string packageUrl = fake_->url("p25-buy.store.test", "/packages/source.ipa");
  struct Case {
    const char* what;
    std::function<void()> script;
  };
  const std::vector<Case> cases = {
      {"deflated entries without an MD5",
       [&] {
         // No md5 in the ticket: only the entries' CRC-32 values check the deflated data, and they
         // must pass.
         fake_->enqueue(
             Endpoint::Ticket,
             fakes::ticketAnswer({{.url = packageUrl, .sinfs = {{11, "first sinf"}}, .metadata = Plist::dict()}}));
         fake_->enqueue(Endpoint::Package, fakes::packageFile(deflated));
       }},
      {"a redirect to another https address",
       [&] {
         enqueueTicket(Plist::dict(), "-");
         // Two package answers: a redirect to another https address, then the package itself for
         // the redirected request.
         fake_->enqueue(Endpoint::Package, fakes::packageRedirect(packageUrl + "-moved"));
         enqueuePackage();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_->reset();
    c.script();
    auto out = store_->Download(input());
    ASSERT_TRUE(out) << out.error().text();
    auto reader = zip::Reader::openFile(testsupport::machineOS(), out->DestinationPath);
    ASSERT_TRUE(reader) << reader.error().text();
    EXPECT_EQ(reader->entries().size(), 4u) << "two entries, the metadata entry and the sinf";
    EXPECT_EQ(contents(out_).size(), 1u) << "the package and nothing else";
  }
}

TEST_F(DownloadTest, TheMd5IsComparedWhateverItsCaseAndOnlyWhenGiven) {
  auto sum = fakes::md5OfFile(package_);
  ASSERT_TRUE(sum);
  std::string upper = *sum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An upper-case digest matches the computed lower-case one, and "-" leaves the check out.
  for (const std::string& md5 : {upper, std::string("-")}) {
    SCOPED_TRACE(md5);
    fake_->reset();
    enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}), md5);
    enqueuePackage();
    auto out = store_->Download(input());
    ASSERT_TRUE(out) << out.error().text();
  }
  // The text names both digests: that of the bytes that arrived and the ticket's.
  std::string bytes = *testsupport::readWholeFile(package_);
  // The same byte is flipped locally, so the expected text can name both the digest of the bytes
  // that arrive and the ticket's.
  bytes[40] = static_cast<char>(bytes[40] ^ 0xff);
  ASSERT_TRUE(testsupport::writeWholeFile(dir_ / "corrupted.ipa", bytes, 0644));
  fake_->reset();
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
  fake_->enqueue(Endpoint::Package, fakes::packageCorrupted(package_, 40));
  auto corrupted = store_->Download(input());
  ASSERT_FALSE(corrupted);
  EXPECT_EQ(corrupted.error().text(), "failed to download file: the package's MD5 " +
                                          *fakes::md5OfFile(dir_ / "corrupted.ipa") + " is not the " + *sum +
                                          " the ticket gives");
}

TEST_F(DownloadTest, PlantedLinksAreReplacedNotFollowed) {
  // A link at the predictable name "<package>.tmp" and one at the destination, both to a file
  // outside the directory: neither is followed.
  const std::string victim = dir_ / "victim";
  ASSERT_TRUE(testsupport::writeWholeFile(victim, "precious", 0644));
  const std::string dest = out_ + "/com.example.app_42_1.2.ipa";
  std::filesystem::create_symlink(victim, dest + ".tmp");
  std::filesystem::create_symlink(victim, dest);
  ASSERT_NO_FATAL_FAILURE(
      writePackage(package_, {{"Payload/Example.app/Info.plist",
                               "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                               "<string>Example</string></dict></plist>"},
                              {"Payload/Example.app/Example", "binary"}}));
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
  enqueuePackage();
  auto out = store_->Download(input());
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*testsupport::readWholeFile(victim), "precious");
  // The destination link is replaced by a regular file, and the victim keeps its bytes.
  EXPECT_FALSE(std::filesystem::is_symlink(dest)) << "the link itself is replaced by the package";
  EXPECT_TRUE(zip::Reader::openFile(testsupport::machineOS(), dest));
  EXPECT_EQ(contents(out_).size(), 2u) << "the package and the planted link at \"<package>.tmp\"";

  // ReplicateSinf renames over a link as well.
  std::filesystem::remove(dest);
  std::filesystem::copy_file(package_, dir_ / "pkg.ipa");
  // Now the destination is a link to a copy of the package. ReplicateSinf must replace the link,
  // not write into pkg.ipa.
  std::filesystem::create_symlink(dir_ / "pkg.ipa", dest);
  auto replicated = store_->ReplicateSinf({.Sinfs = out->Sinfs, .PackagePath = dest});
  ASSERT_TRUE(replicated) << replicated.error().text();
  EXPECT_FALSE(std::filesystem::is_symlink(dest));
  EXPECT_EQ(*testsupport::readWholeFile(dir_ / "pkg.ipa"), *testsupport::readWholeFile(package_))
      << "the link's target is not written";
}

TEST_F(DownloadTest, AnEarlierLongerFileLeavesNoTail) {
  const std::string dest = out_ + "/com.example.app_42_1.2.ipa";
  // Leftovers of 1 MiB, longer than the package, at the name "<package>.tmp" and at the
  // destination.
  ASSERT_TRUE(testsupport::writeWholeFile(dest + ".tmp", std::string(1 << 20, 'x'), 0644));
  ASSERT_TRUE(testsupport::writeWholeFile(dest, std::string(1 << 20, 'y'), 0644));
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
  enqueuePackage();
  auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = out_});
  ASSERT_TRUE(out) << out.error().text();
  // Smaller than the leftover, so no tail of the old bytes follows the package; it still opens
  // with its four entries.
  EXPECT_LT(std::filesystem::file_size(dest), 1u << 20);
  auto reader = zip::Reader::openFile(testsupport::machineOS(), dest);
  ASSERT_TRUE(reader) << reader.error().text();
  EXPECT_EQ(reader->entries().size(), 4u) << "two entries, the metadata entry and the sinf";
}

TEST_F(DownloadTest, ATransportFailureOfThePackageIsWrapped) {
  // The package address names a port where nothing listens.
  fake_->enqueue(Endpoint::Ticket,
                 fakes::ticketAnswer({{.url = "https://127.0.0.1:1/packages/x.ipa", .metadata = Plist::dict()}}));
  auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = out_});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().text().starts_with(
      "failed to download file: request failed: received error: Get \"https://127.0.0.1:1/packages/x.ipa\": "))
      << out.error().text();
  EXPECT_TRUE(contents(out_).empty()) << "nothing is left behind";
}

// Starts a process that holds an exclusive lock on path until it is killed (a shell that
// locks the file and becomes `sleep 60`), and waits until it holds it.
pid_t holdLockInAnotherProcess(const std::string& path) {
  // $0 is the path. The shell opens it read-only as descriptor 9, takes an exclusive flock on it,
  // then becomes sleep, which keeps descriptor 9 open and so holds the lock until it is killed.
  std::vector<std::string> args = {"sh", "-c", "exec 9<\"$0\" && flock 9 && exec sleep 60", path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ), 0);
  // Up to 500 tries 10 ms apart, five seconds in all. The loop is skipped when spawning failed and
  // pid stayed -1.
  for (int i = 0; i < 500 && pid > 0; ++i) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // flock locks belong to each open file description, so this fresh descriptor's non-blocking
    // attempt fails exactly when the child holds the lock.
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    // Closing drops any lock this probe took, so the child can still get it.
    if (fd >= 0) ::close(fd);
    if (held) return pid;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "flock did not take " << path;
  // The pid is returned even on failure, so the caller can still kill the child.
  return pid;
}

TEST_F(DownloadTest, ADownloadRemovesTheTemporariesThatKilledDownloadsOfItsPackageLeft) {
  const std::string dest = out_ + "/com.example.app_42_1.2.ipa";
  const std::string whole = *testsupport::readWholeFile(package_);
  // Names that are not temporaries of this package, and temporaries' names on what is no
  // file of ours: all stay.
  const std::string victim = dir_ / "victim";
  ASSERT_TRUE(testsupport::writeWholeFile(victim, "precious", 0644));
  // Names the test expects not to be taken for this package's temporaries: no random part, five or
  // seven characters, a '-', a ".part" suffix, or another package's name.
  for (const std::string& other : {dest + ".tmp", dest + ".abcde.tmp", dest + ".abcdefg.tmp", dest + ".ab-def.tmp",
                                   dest + ".Ab3xYz.tmp.part", out_ + "/other.ipa.Ab3xYz.tmp"})
    ASSERT_TRUE(testsupport::writeWholeFile(other, whole, 0644));
  // A link and a directory at names shaped like temporaries. Neither is a file a download wrote,
  // and both must stay.
  std::filesystem::create_symlink(victim, dest + ".Link00.tmp");
  std::filesystem::create_directory(dest + ".Dir000.tmp");
  // The names that must remain at the end, besides the package.
  const auto others = testsupport::fileNames(out_);
  // What killed downloads of the package left, temporaries of full size, beside one that a
  // download still at work holds (a process that lives on).
  const std::vector<std::string> stale = {dest + ".Ab3xYz.tmp", dest + ".q9Q9q9.tmp"};
  for (const auto& path : stale) ASSERT_TRUE(testsupport::writeWholeFile(path, whole, 0644));
  const std::string held = dest + ".Held00.tmp";
  ASSERT_TRUE(testsupport::writeWholeFile(held, whole, 0644));
  // The held temporary is locked by a live process, as one that a download is still writing would
  // be.
  const pid_t holder = holdLockInAnotherProcess(held);
  ASSERT_GT(holder, 0);

  auto download = [&] {
    enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
    enqueuePackage();
    auto out = store_->Download(input());
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->DestinationPath, dest);
  };
  // The held temporary is a live download's: it stays while those that nobody holds go.
  ASSERT_NO_FATAL_FAILURE(download());
  // It is locked, so it is taken for a live download's temporary and left with all its bytes.
  EXPECT_TRUE(std::filesystem::exists(held));
  EXPECT_EQ(*testsupport::readWholeFile(held), whole);
  for (const auto& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;

  // Once its download is killed it goes too.
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // The child was killed and reaped and its lock went with it, so this download also removes the
  // temporary it held.
  ASSERT_NO_FATAL_FAILURE(download());
  auto after = testsupport::fileNames(out_);
  auto package = std::find(after.begin(), after.end(), "com.example.app_42_1.2.ipa");
  ASSERT_NE(package, after.end());
  after.erase(package);
  // Both lists come from fileNames, so once the package is taken out, the rest must equal the
  // names that were to stay.
  EXPECT_EQ(after, others) << "the stale temporaries are gone, and nothing else";
  EXPECT_EQ(*testsupport::readWholeFile(dest + ".tmp"), whole);
  // The link at a temporary's name was not followed: the victim keeps its bytes.
  EXPECT_EQ(*testsupport::readWholeFile(victim), "precious");
}

// The machine's file system, running `hook` right after the n-th opening of a temporary beside
// a package (the first creates it), and `onCall` before and after every call that changes the file system.
class hookedOS : public testsupport::ForwardingOS {
 public:
  util::Result<std::shared_ptr<util::File>> OpenFile(const std::string& path, int flags, mode_t mode) override {
    // call() runs before and after each changing call, so every call gives two numbered points:
    // the third call's are 5 and 6.
    call();
    auto file = real->OpenFile(path, flags, mode);
    call();
    // Only opens of temporaries, paths ending in ".tmp", are counted; created counts those made
    // with O_CREAT.
    if (file && path.ends_with(".tmp")) {
      created += (flags & O_CREAT) != 0;
      // hook runs once, when the count reaches hookAt exactly. A hookAt of 0 never matches, since
      // the count starts at 1.
      if (++opened == hookAt && hook) hook();
    }
    return file;
  }
  util::Status Remove(const std::string& path) override {
    call();
    auto ok = real->Remove(path);
    call();
    return ok;
  }
  util::Status Rename(const std::string& from, const std::string& to) override {
    call();
    ++renamed;
    auto ok = real->Rename(from, to);
    call();
    return ok;
  }

  int created = 0, opened = 0, hookAt = 0, renamed = 0, calls = 0;
  std::function<void()> hook;
  std::function<void(int)> onCall;  // with the number of the point, from 1

 private:
  void call() {
    ++calls;
    if (onCall) onCall(calls);
  }
};

// Runs `hook` when the first bytes of the package arrive.
class hookedProgress : public appstore::ProgressIndicator {
 public:
  void SetMax(int64_t) override {}
  void Add(int64_t) override {
    // std::exchange empties hook before running it, so it fires at the first Add only and later
    // Adds find nothing.
    if (hook) std::exchange(hook, nullptr)();
  }
  std::function<void()> hook;
};

// On a file system without flock nothing is taken for stale: a temporary beside the package
// stays, and the download goes on unlocked.
TEST_F(DownloadTest, WithoutFileLocksNoTemporaryIsTakenForStale) {
  struct noLocksOS : testsupport::ForwardingOS {
    // Fails as flock does on a file system without locks (ENOLCK), and counts the attempts.
    util::Status TryLock(const util::File& f, util::LockMode) override {
      ++tries;
      return util::fail(util::pathError("flock", f.name(), ENOLCK));
    }
    int tries = 0;
  };
  const std::string name = "com.example.app_42_1.2.ipa", left = name + ".Ab3xYz.tmp";
  ASSERT_TRUE(testsupport::writeWholeFile(out_ + "/" + left, "left by another download", 0644));
  auto os = std::make_shared<noLocksOS>();
  auto store = appstore::NewAppStore(keychain::New(keyring_), jar_, os, machine_, hosts_->hosts(), hosts_->options());
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
  enqueuePackage();
  auto out = store->Download(input());
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(os->tries, 2) << "the cleaner's on the temporary it found, the download's on its own";
  // The temporary that was found stays with its bytes beside the new package.
  EXPECT_EQ(testsupport::fileNames(out_), (std::vector<std::string>{name, left}));
  EXPECT_EQ(*testsupport::readWholeFile(out_ + "/" + left), "left by another download");
  auto reader = zip::Reader::openFile(testsupport::machineOS(), out_ + "/" + name);
  ASSERT_TRUE(reader) << reader.error().text();
}

// Two downloads of one package at once, as from two instances of the program: the second
// one, made at each point of the first, leaves what the first is writing, and both succeed.
TEST_F(DownloadTest, ASecondDownloadOfThePackageLeavesTheTemporariesOfALiveOne) {
  ASSERT_NO_FATAL_FAILURE(
      writePackage(package_, {{"Payload/Example.app/Info.plist",
                               "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                               "<string>Example</string></dict></plist>"},
                              {"Payload/Example.app/Example", testsupport::noise(1 << 20, 5)}}));
  const std::string dest = out_ + "/com.example.app_42_1.2.ipa";
  enum class When { Created, Arriving, Rewriting };
  struct Case {
    const char* what;
    When when;
    bool keepsWhatIsThere;  // the second download leaves every temporary it finds
  };
  const Case cases[] = {
      {"right after the first made its temporary, before it holds it", When::Created, false},
      {"while the first one's package arrives", When::Arriving, true},
      {"while the first one writes the metadata and sinfs into its package", When::Rewriting, true},
  };
  auto temporaries = [&] {
    std::vector<std::string> out;
    for (const auto& name : testsupport::fileNames(out_))
      if (name.ends_with(".tmp")) out.push_back(name);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_->reset();
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    for (int i = 0; i < 2; ++i) {
      enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
      enqueuePackage();
    }
    // Only the first store goes through hookedOS, so the competitor's own file operations neither
    // count nor trigger the hook.
    auto os = std::make_shared<hookedOS>();
    auto first = appstore::NewAppStore(keychain::New(keyring_), jar_, os, machine_, hosts_->hosts(), hosts_->options());
    auto second = appstore::NewAppStore(keychain::New(keyring_), jar_, util::NewOperatingSystem(), machine_,
                                        hosts_->hosts(), hosts_->options());
    bool ran = false;
    auto competitor = [&] {
      ran = true;
      // At each hook point, the first download's temporary already exists.
      const auto before = temporaries();
      EXPECT_FALSE(before.empty());
      auto out = second->Download(input());
      EXPECT_TRUE(out) << "the second download: " << out.error().text();
      const auto after = temporaries();
      // Right after creation the first download has not locked its temporary yet, so the second
      // may take it for stale. Only the later cases require every temporary to survive.
      if (!c.keepsWhatIsThere) return;
      for (const auto& name : before) {
        EXPECT_NE(std::find(after.begin(), after.end(), name), after.end()) << name;
      }
    };
    auto progress = std::make_shared<hookedProgress>();
    // The first open of a temporary creates it, and the second comes during the rewrite of
    // metadata and sinfs. The arriving case runs from the progress hook instead, and hookAt stays
    // 0.
    if (c.when == When::Created) os->hookAt = 1;
    if (c.when == When::Rewriting) os->hookAt = 2;
    if (c.when == When::Arriving) progress->hook = competitor;
    os->hook = competitor;

    auto in = input();
    in.Progress = progress;
    // The competitor's whole download runs inside this call, at the chosen point.
    auto out = first->Download(in);
    ASSERT_TRUE(out) << out.error().text();
    // The first store's ReplicateSinf runs on whichever package ended up at the destination.
    auto replicated = first->ReplicateSinf({.Sinfs = out->Sinfs, .PackagePath = out->DestinationPath});
    ASSERT_TRUE(replicated) << replicated.error().text();
    EXPECT_TRUE(ran);

    // Both downloads' temporaries are gone and only the package remains.
    EXPECT_EQ(testsupport::fileNames(out_), std::vector<std::string>{"com.example.app_42_1.2.ipa"});
    auto reader = zip::Reader::openFile(testsupport::machineOS(), dest);
    ASSERT_TRUE(reader) << reader.error().text();
    // The last entry is the sinf that ReplicateSinf writes.
    EXPECT_EQ(reader->entries().back().name, "Payload/Example.app/SC_Info/Example.sinf");
  }
}

// The program that is killed, as a child process of AKilledDownloadLeavesACompletePackageOrNone
// (which sets the variables): it downloads the app into WENDLECROFT_KILL_DIR and writes its
// sinfs as the application does and, at the WENDLECROFT_KILL_AT-th point where it changes
// the file system (before and after each such call), writes the file WENDLECROFT_KILL_READY
// and waits. Past the last point it writes "done" there and ends.
TEST_F(DownloadTest, KillableChild) {
  const char* outDir = std::getenv("WENDLECROFT_KILL_DIR");
  const char* point = std::getenv("WENDLECROFT_KILL_AT");
  const char* ready = std::getenv("WENDLECROFT_KILL_READY");
  // Without the variables this is an ordinary test run, so the test skips.
  if (outDir == nullptr || point == nullptr || ready == nullptr)
    GTEST_SKIP() << "runs only as the child process of DownloadTest.AKilledDownloadLeavesACompletePackageOrNone";
  const int at = std::atoi(point);
  auto os = std::make_shared<hookedOS>();
  // hookedOS counts two points per changing call. At the chosen point the child writes the ready
  // file and sleeps until the parent kills it; _exit ends it without the test's teardown if the
  // kill never comes.
  os->onCall = [&](int n) {
    if (n != at) return;
    (void)testsupport::writeWholeFile(ready, "stopped", 0644);
    std::this_thread::sleep_for(60s);  // killed long before
    ::_exit(3);
  };
  // The child process runs this fixture afresh, with its own fake store and keyring; only the
  // output directory is shared with the parent.
  auto store = appstore::NewAppStore(keychain::New(keyring_), jar_, os, machine_, hosts_->hosts(), hosts_->options());
  // itemName differs from the earlier package's metadata, so the new package's bytes can be told
  // from the earlier one's.
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}, {"itemName", "the newer one"}}));
  enqueuePackage();
  auto out = store->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = outDir});
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(store->ReplicateSinf({.Sinfs = out->Sinfs, .PackagePath = out->DestinationPath}));
  // Reached only when no point stopped the child; the parent then stops moving the kill point.
  ASSERT_TRUE(testsupport::writeWholeFile(ready, "done", 0644));
}

// Whether the package at path holds the sinf entry that ReplicateSinf writes, once.
bool holdsSinf(const std::string& path) {
  auto reader = zip::Reader::openFile(testsupport::machineOS(), path);
  if (!reader) return false;
  size_t found = 0;
  // Counts the entries of that name, so a package with the sinf written twice also fails.
  for (const auto& e : reader->entries()) found += e.name == "Payload/Example.app/SC_Info/Example.sinf";
  return found == 1;
}

// A program killed at any point of a download and its sinfs leaves at the package's name
// either what was there before (nothing, or the complete earlier package, byte for byte) or
// the new package complete, and beside it nothing but its own temporaries, which the next
// download of the package removes.
TEST_F(DownloadTest, AKilledDownloadLeavesACompletePackageOrNone) {
  const std::string dest = out_ + "/com.example.app_42_1.2.ipa";
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over a complete package" : "the first download");
    bool done = false;
    // Kill points are tried one by one, from 1 up to at most 99, until the child finishes without
    // being stopped.
    for (int at = 1; !done && at < 100; ++at) {
      SCOPED_TRACE("killed at point " + std::to_string(at));
      fake_->reset();
      std::filesystem::remove_all(out_);
      std::filesystem::create_directory(out_);
      std::string complete;
      if (earlier) {
        // In the second pass, each round first puts a complete package at the destination and
        // keeps its bytes.
        ASSERT_NO_FATAL_FAILURE(downloadComplete(dest));
        complete = *testsupport::readWholeFile(dest);
      }

      const std::string ready = dir_ / "ready";
      std::filesystem::remove(ready);
      // The same test binary, filtered so that only KillableChild runs in the child.
      std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=DownloadTest.KillableChild"};
      // The three variables come before the inherited environment.
      std::vector<std::string> env = {"WENDLECROFT_KILL_DIR=" + out_, "WENDLECROFT_KILL_AT=" + std::to_string(at),
                                      "WENDLECROFT_KILL_READY=" + ready};
      for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      for (auto& e : env) envp.push_back(e.data());
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      pid_t child = -1;
      ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
      // Waits up to 30 s (3000 × 10 ms) for the ready file. The child is then killed whether it
      // stopped or finished, and waitpid reaps it.
      for (int i = 0; i < 3000 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(10ms);
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      auto said = testsupport::readWholeFile(ready);
      // No ready file means the child neither reached the point nor finished.
      ASSERT_TRUE(said) << "the child neither stopped nor finished";
      done = *said == "done";

      const std::string base = "com.example.app_42_1.2.ipa";
      for (const auto& [name, bytes] : contents(out_)) {
        if (name == base) {
          // At the package's name there is either the earlier package, byte for byte, or a new one
          // that holds its sinf exactly once.
          EXPECT_TRUE((earlier && bytes == complete) || holdsSinf(dest)) << "a package without its sinfs";
        } else {
          // Anything else in the directory must be a temporary of this package.
          EXPECT_TRUE(util::isTemporaryName(name, base)) << "left beside the package: " << name;
        }
      }
      // In the first pass, a package without its sinf must not be there at all.
      if (!earlier && !holdsSinf(dest)) {
        EXPECT_FALSE(std::filesystem::exists(dest));
      }
      if (earlier) {
        EXPECT_TRUE(std::filesystem::exists(dest)) << "the complete package is gone";
      }

      // The next download of the package, one that fails at the store, leaves the package and
      // nothing else.
      fake_->reset();
      // This download fails at the store but still cleans up the killed child's temporaries, so
      // only the package, or nothing, stays.
      enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
      fake_->enqueue(Endpoint::Package, fakes::packageNotFound());
      ASSERT_FALSE(store_->Download(input()));
      const auto left = testsupport::fileNames(out_);
      EXPECT_TRUE(left.empty() || left == std::vector<std::string>{base}) << testing::PrintToString(left);
    }
    EXPECT_TRUE(done) << "the child never got to its end";
  }
}

// A ReplicateSinf that fails after a re-download leaves a complete package at the destination,
// the new one that Download finished, and nothing beside it; one that finds its sinfs in place
// does not wait for the package that another program holds locked.
TEST_F(DownloadTest, AFailedReplicateSinfLeavesTheCompletePackage) {
  const std::string dest = out_ + "/com.example.app_42_1.2.ipa";
  ASSERT_NO_FATAL_FAILURE(downloadComplete(dest));

  fake_->reset();
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}, {"itemName", "the newer one"}}));
  enqueuePackage();
  // A Download over the complete package also writes the sinfs, so holdsSinf is true without a
  // ReplicateSinf.
  auto newer = store_->Download(input());
  ASSERT_TRUE(newer) << newer.error().text();
  const auto complete = contents(out_);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_TRUE(holdsSinf(dest));

  // Another process keeps dest locked through all the cases and is killed at the end.
  const pid_t holder = holdLockInAnotherProcess(dest);
  ASSERT_GT(holder, 0);
  struct Case {
    const char* what;
    std::vector<appstore::Sinf> sinfs;
    std::string want;  // empty: success
  };
  // An empty sinf list fails at once. Different sinfs need the package and fail because it stays
  // locked. Sinfs already in place succeed without waiting for the lock.
  const Case cases[] = {
      {"no sinf to write", {}, "failed to replicate sinf: no sinf to write"},
      {"other sinfs, the package locked by another program",
       {{11, "another sinf"}},
       "package \"" + dest + "\" stays locked by another program"},
      {"the sinfs in place, the package locked by another program", newer->Sinfs, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto replicated = store_->ReplicateSinf({.Sinfs = c.sinfs, .PackagePath = dest});
    if (c.want.empty())
      EXPECT_TRUE(replicated) << replicated.error().text();
    else
      EXPECT_EQ(replicated ? std::string("success") : replicated.error().text(), c.want);
    // Whatever the outcome, the directory matches the snapshot taken after the newer download.
    EXPECT_TRUE(contents(out_) == complete) << "the complete package stays as it was, and nothing else is there";
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

// A file named like the package with ".previous", of any kind, is not the program's: a
// re-download and its sinfs leave it as it was.
TEST_F(DownloadTest, AFileBesideThePackageIsLeftAlone) {
  const std::string dest = out_ + "/com.example.app_42_1.2.ipa", beside = dest + ".previous";
  // The odd kinds from testsupport, plus a regular file, one owned by another user when running as
  // root, and a link to the package.
  std::vector<testsupport::OddFile> kinds = testsupport::oddFiles();
  kinds.push_back({"a regular file",
                   [](const std::string& p) { ASSERT_TRUE(testsupport::writeWholeFile(p, "mine", 0644)); }, S_IFREG});
  kinds.push_back({"a regular file of another user",
                   [](const std::string& p) {
                     ASSERT_TRUE(testsupport::writeWholeFile(p, "theirs", 0644));
                     // chown needs root; otherwise the file stays the test user's own.
                     if (::geteuid() == 0) {
                       ASSERT_EQ(::chown(p.c_str(), testsupport::kUnprivilegedId, 0), 0);
                     }
                   },
                   S_IFREG});
  kinds.push_back(
      {"a link to the package", [&](const std::string& p) { std::filesystem::create_symlink(dest, p); }, S_IFLNK});
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.kind);
    fake_->reset();
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    for (int round = 0; round < 2; ++round) {
      // The round number goes into the metadata, so the two packages differ.
      enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}, {"round", int64_t(round)}}));
      enqueuePackage();
    }
    auto first = store_->Download(input());
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(store_->ReplicateSinf({.Sinfs = first->Sinfs, .PackagePath = dest}));
    ASSERT_NO_FATAL_FAILURE(kind.make(beside));
    // lstat, not stat, so a link is described as itself.
    struct stat was {};
    ASSERT_EQ(::lstat(beside.c_str(), &was), 0);
    auto before = contents(out_);
    before.erase("com.example.app_42_1.2.ipa");

    auto again = store_->Download(input());
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_TRUE(store_->ReplicateSinf({.Sinfs = again->Sinfs, .PackagePath = dest}));
    EXPECT_TRUE(holdsSinf(dest));
    struct stat now {};
    ASSERT_EQ(::lstat(beside.c_str(), &now), 0) << "it is gone";
    // Same inode, mode and owner: the file was neither replaced nor changed. Its bytes are
    // compared with the rest just below.
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(now.st_uid, was.st_uid);
    auto after = contents(out_);
    after.erase("com.example.app_42_1.2.ipa");
    EXPECT_EQ(after, before);
  }
}

// Two downloads of one package at once, as from two instances of the program, each followed
// by its ReplicateSinf in either order: the package holds its sinf once.
TEST_F(DownloadTest, TwoDownloadsOfOnePackageAtOnceLeaveOneSinfEntry) {
  const std::string dest = out_ + "/com.example.app_42_1.2.ipa";
  // A second store with its own OS, as a second instance of the program would have.
  auto other = appstore::NewAppStore(keychain::New(keyring_), jar_, util::NewOperatingSystem(), machine_,
                                     hosts_->hosts(), hosts_->options());
  for (const bool firstReplicatesFirst : {true, false}) {
    SCOPED_TRACE(firstReplicatesFirst ? "the first one's sinfs first" : "the second one's sinfs first");
    fake_->reset();
    for (int i = 0; i < 2; ++i) {
      enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
      enqueuePackage();
    }
    auto a = store_->Download(input());
    ASSERT_TRUE(a) << a.error().text();
    // b's Download finishes its package at the same dest, and both ReplicateSinf calls then work
    // on the package there, in the chosen order.
    auto b = other->Download(input());
    ASSERT_TRUE(b) << b.error().text();
    auto replicateA = [&] { return store_->ReplicateSinf({.Sinfs = a->Sinfs, .PackagePath = dest}); };
    auto replicateB = [&] { return other->ReplicateSinf({.Sinfs = b->Sinfs, .PackagePath = dest}); };
    ASSERT_TRUE(firstReplicatesFirst ? replicateA() : replicateB());
    ASSERT_TRUE(firstReplicatesFirst ? replicateB() : replicateA());
    // Both carry the same sinfs, and whichever runs second must not add a second entry.
    EXPECT_TRUE(holdsSinf(dest)) << "the sinf entry is there once";
    EXPECT_EQ(testsupport::fileNames(out_), std::vector<std::string>{"com.example.app_42_1.2.ipa"});
  }
}

// The room a re-download takes: at no point do the files of the download directory take more
// than two copies of the package (the earlier one and the new one), and ReplicateSinf makes no
// file of its own.
TEST_F(DownloadTest, ARedownloadTakesRoomForTwoCopies) {
  ASSERT_NO_FATAL_FAILURE(writePackage(package_, {{"Payload/Example.app/Info.plist", kInfoPlist},
                                                  {"Payload/Example.app/Example", testsupport::noise(1 << 20, 9)}}));
  const std::string dest = out_ + "/com.example.app_42_1.2.ipa";
  ASSERT_NO_FATAL_FAILURE(downloadComplete(dest));
  const uint64_t size = std::filesystem::file_size(dest);

  // The bytes of the files in the folder, each file counted once whatever its names.
  auto used = [&] {
    // Regular files keyed by inode, so a package reachable under two names counts once; links and
    // directories count nothing.
    std::map<ino_t, uint64_t> files;
    for (const auto& e : std::filesystem::directory_iterator(out_)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[st.st_ino] = st.st_size;
    }
    uint64_t total = 0;
    for (const auto& [ino, bytes] : files) total += bytes;
    return total;
  };
  auto os = std::make_shared<hookedOS>();
  uint64_t peak = 0;
  // Measured before and after each changing call, the points where the directory can hold the
  // most.
  os->onCall = [&](int) { peak = std::max(peak, used()); };
  auto store = appstore::NewAppStore(keychain::New(keyring_), jar_, os, machine_, hosts_->hosts(), hosts_->options());
  fake_->reset();
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}, {"itemName", "the newer one"}}));
  enqueuePackage();
  auto again = store->Download(input());
  ASSERT_TRUE(again) << again.error().text();
  // created counts only O_CREAT opens of temporaries, so an unchanged count shows that
  // ReplicateSinf made none.
  const int created = os->created;
  ASSERT_TRUE(store->ReplicateSinf({.Sinfs = again->Sinfs, .PackagePath = dest}));
  EXPECT_EQ(os->created, created) << "ReplicateSinf made a file";
  EXPECT_GT(peak, size) << "the measure saw the download";
  // Two copies plus 4096 bytes of slack: a package of 1,050,000 bytes allows at most 2,104,096.
  EXPECT_LE(peak, 2 * size + 4096) << "more than two copies of " << size << " bytes";
  EXPECT_TRUE(holdsSinf(dest));
}

// A small tmpfs as the download directory, so that the disk fills up during the download.
class FullDiskTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    if (HasFatalFailure()) return;
    disk_ = dir_ / "disk";
    std::filesystem::create_directory(disk_);
    // A 4 MiB tmpfs without setuid or device files. Mounting needs privileges, so the tests skip
    // without them.
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs for the full-disk case (" << std::strerror(errno)
                   << "): it needs root or CAP_SYS_ADMIN";
    mounted_ = true;
  }
  void TearDown() override {
    // Detached lazily, so the unmount succeeds even while something still uses it, and done before
    // the base teardown deals with dir_.
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    DownloadTest::TearDown();
  }
  std::string disk_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, ARedownloadThatFillsTheDiskKeepsTheEarlierPackage) {
  // An earlier good package of version 1.2 on a 4 MiB disk.
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
  enqueuePackage();
  auto first = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = disk_});
  ASSERT_TRUE(first) << first.error().text();
  // The snapshot each failure must leave.
  const auto before = contents(disk_);

  // The same version again: a package that does not fit (5 MiB), then one that fills the
  // disk to 40 bytes short of its last page, so that the metadata entry added to it does not.
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(disk_.c_str(), &fs), 0);
  // The free bytes left after the earlier package, less 40: 3,000,000 free gives 2,999,960.
  const uint64_t fill = fs.f_bavail * fs.f_frsize - 40;
  auto packageOf = [&](size_t size) {
    writePackage(package_, {{"Payload/Example.app/Info.plist", kInfoPlist},
                            {"Payload/Example.app/Example", testsupport::noise(size, 7)}});
  };
  ASSERT_NO_FATAL_FAILURE(packageOf(0));
  // The package's size with an empty executable: headers, names and the Info.plist. Subtracted
  // from fill, it gives the noise size that makes the whole package exactly fill bytes.
  const uint64_t overhead = std::filesystem::file_size(package_);
  struct Case {
    const char* what;
    size_t size;
    std::string want;
  };
  // 5 MiB cannot fit on a 4 MiB disk, so writing the download fails. A package of exactly fill
  // bytes fits, and the metadata entry added to it runs out of room.
  const Case cases[] = {
      {"the download itself", 5u << 20, "failed to download file: failed to write file: "},
      {"the metadata entry", static_cast<size_t>(fill - overhead), "failed to apply patches: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_->reset();
    ASSERT_NO_FATAL_FAILURE(packageOf(c.size));
    enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
    enqueuePackage();
    auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = disk_});
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().text().starts_with(c.want)) << out.error().text();
    // In both cases the system's ENOSPC text reaches the error.
    EXPECT_NE(out.error().text().find("No space left on device"), std::string::npos) << out.error().text();
    EXPECT_EQ(contents(disk_), before) << "the earlier package is whole and nothing else is left";
  }
}

// On a disk with room for two copies of the package and a little more, a re-download over a
// complete package succeeds with its sinfs.
TEST_F(FullDiskTest, ARedownloadFitsWhereTheDiskHoldsTwoCopies) {
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(disk_.c_str(), &fs), 0);
  // Measured on the empty disk. An executable of 2/5 of that space (1,677,721 of 4,194,304 bytes)
  // lets two packages fit with a little room left.
  const uint64_t free = fs.f_bavail * fs.f_frsize;
  ASSERT_NO_FATAL_FAILURE(
      writePackage(package_, {{"Payload/Example.app/Info.plist", kInfoPlist},
                              {"Payload/Example.app/Example", testsupport::noise(free * 2 / 5, 7)}}));
  const std::string dest = disk_ + "/com.example.app_42_1.2.ipa";
  // Three rounds, so a re-download over a package that was itself re-downloaded also fits.
  for (const char* round : {"the first download", "the re-download", "another re-download"}) {
    SCOPED_TRACE(round);
    fake_->reset();
    enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
    enqueuePackage();
    auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = disk_});
    ASSERT_TRUE(out) << out.error().text();
    auto replicated = store_->ReplicateSinf({.Sinfs = out->Sinfs, .PackagePath = dest});
    ASSERT_TRUE(replicated) << replicated.error().text();
    EXPECT_TRUE(holdsSinf(dest));
    // Each round ends with the package alone.
    EXPECT_EQ(testsupport::fileNames(disk_), std::vector<std::string>{"com.example.app_42_1.2.ipa"});
  }
}

// The entry named `name` of a package that writePackage wrote, given compression method
// `method` in its local header and its central record.
void setMethod(const std::string& path, const std::string& name, uint16_t method) {
  std::string bytes = *testsupport::readWholeFile(path);
  // In a writePackage archive, a name first appears after its 30-byte local header and last after
  // its 46-byte central record, as long as no entry's content holds the name.
  const size_t local = bytes.find(name) - 30, central = bytes.rfind(name) - 46;
  // The method sits at offset 8 of the local header and at offset 10 of the central record; both
  // are changed so that they agree.
  for (size_t at : {local + 8, central + 10}) {
    bytes[at] = static_cast<char>(method & 0xff);
    bytes[at + 1] = static_cast<char>(method >> 8);
  }
  ASSERT_TRUE(testsupport::writeWholeFile(path, bytes, 0644));
}

// A re-download of a package that ReplicateSinf would refuse fails before it takes the
// destination's name: the complete package of the earlier download stays as it was, byte for
// byte, and the refusal's text is the one ReplicateSinf gives for that package.
TEST_F(DownloadTest, ARedownloadThatReplicateSinfWouldRefuseKeepsTheCompletePackage) {
  const std::string infoHead =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>";
  auto info = [&](const std::string& exe) { return infoHead + exe + "</string></dict></plist>"; };
  // Builds a manifest that lists the given sinf paths under SinfPaths.
  auto manifest = [](const std::vector<std::string>& paths) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>SinfPaths</key><array>";
    for (const auto& p : paths) out += "<string>" + p + "</string>";
    return out + "</array></dict></plist>";
  };
  const std::string infoName = "Payload/Example.app/Info.plist",
                    manifestName = "Payload/Example.app/SC_Info/Manifest.plist";
  const std::vector<fakes::Sinf> oneSinf = {{11, "only sinf"}}, twoSinfs = {{11, "first sinf"}, {12, "second sinf"}};
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    std::vector<fakes::Sinf> sinfs;  // the ticket's
    std::string want;                // ReplicateSinf's text; Download adds "failed to apply patches: "
  };
  // Two of the unnumbered cases come from writeInflatingPackage. One announces 1 GiB, above the 16
  // MiB limit for a property list, and is refused at once. The other announces 200 bytes and
  // inflates to 64 MiB, and reading stops past the announced size.
  const std::vector<Case> cases = {
      {"an entry name with a NUL byte",
       [&](const std::string& p) {
         // The 23-byte length keeps the NUL inside the name; the expected text shows it as \x00.
         writePackage(p, {{infoName, info("Example")}, {std::string("Payload/Example.app/a\0b", 23), "x"}});
       },
       twoSinfs,
       "failed to replicate zip: failed to create raw file: entry \"Payload/Example.app/a\\x00b\": a name or comment "
       "with a NUL byte cannot be written"},
      {"an entry of compression method 12",
       [&](const std::string& p) {
         writePackage(p, {{infoName, info("Example")}, {"Payload/Example.app/Example", "binary"}});
         // Only the method field changes; the CRC and sizes stay those of the stored data.
         setMethod(p, "Payload/Example.app/Example", 12);
       },
       twoSinfs,
       "failed to replicate zip: failed to create raw file: entry \"Payload/Example.app/Example\": compression method "
       "12 cannot be copied"},
      {"a manifest naming one sinf file twice",
       [&](const std::string& p) {
         // Two spellings of one path, differing by "./" and a doubled slash.
         writePackage(p, {{infoName, info("Example")},
                          {manifestName, manifest({"SC_Info/Example.sinf", "./SC_Info//Example.sinf"})}});
       },
       twoSinfs,
       "failed to replicate sinf: failed to zip sinfs: sinf paths \"SC_Info/Example.sinf\" and "
       "\"./SC_Info//Example.sinf\" name the same file"},
      // Not read: its texts taken byte for byte would hold NUL bytes, and without an
      // executable name the sinf would go to "SC_Info/.sinf".
      {"an Info.plist in UTF-16",
       [&](const std::string& p) {
         std::string utf16;
         // Each ASCII character followed by a NUL byte gives UTF-16 little-endian with no
         // byte-order mark.
         for (char c : std::string("<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Example"
                                   "</string></dict></plist>"))
           utf16 += std::string{c, '\0'};
         writePackage(p, {{infoName, utf16}});
       },
       twoSinfs, "failed to read info plist: failed to unmarshal data: invalid XML property list"},
      {"a manifest with two sinf paths for one sinf",
       [&](const std::string& p) {
         // Two manifest paths against a single sinf.
         writePackage(p, {{infoName, info("Example")}, {manifestName, manifest({"SC_Info/A.sinf", "SC_Info/B.sinf"})}});
       },
       oneSinf, "failed to replicate sinf: failed to zip sinfs: slices have different lengths"},
      {"no manifest and no sinf",
       [&](const std::string& p) {
         writePackage(p, {{infoName, info("Example")}});
       },
       {},
       "failed to replicate sinf: no sinf to write"},
      {"an absolute sinf path",
       [&](const std::string& p) {
         writePackage(p, {{infoName, info("Example")}, {manifestName, manifest({"/etc/evil.sinf"})}});
       },
       oneSinf, "failed to replicate sinf: sinf path \"/etc/evil.sinf\" leaves the app bundle"},
      {"a sinf path with \"..\"",
       [&](const std::string& p) {
         writePackage(p, {{infoName, info("Example")}, {manifestName, manifest({"SC_Info/../../../evil.sinf"})}});
       },
       oneSinf, "failed to replicate sinf: sinf path \"SC_Info/../../../evil.sinf\" leaves the app bundle"},
      {"an executable name with \"..\"",
       [&](const std::string& p) {
         // The executable name climbs out of the bundle with "..".
         writePackage(p, {{infoName, info("../../../evil")}});
       },
       twoSinfs, "failed to replicate sinf: executable name \"../../../evil\" leaves the app bundle"},
      {"a bundle name that climbs out through backslashes",
       [&](const std::string& p) {
         // Backslashes separate elements too, so the bundle name taken from the entry path is
         // refused. The expected text shows each backslash escaped.
         writePackage(p, {{"Payload/x\\..\\..\\evil.app/Info.plist", info("Example")}});
       },
       twoSinfs, "failed to read bundle name: bundle name \"x\\\\..\\\\..\\\\evil\" leaves the payload folder"},
      {"an Info.plist that announces 1 GiB",
       [](const std::string& p) { ASSERT_TRUE(fakes::writeInflatingPackage(p, "Example", 1u << 30, 1u << 20)); },
       twoSinfs,
       "failed to read info plist: failed to copy data: entry \"Payload/Example.app/Info.plist\" announces "
       "1073741824 bytes, more than the 16777216 a property list may have"},
      {"an Info.plist of 200 bytes that inflates to 64 MiB",
       [](const std::string& p) { ASSERT_TRUE(fakes::writeInflatingPackage(p, "Example", 200, 64u << 20)); }, twoSinfs,
       "failed to read info plist: failed to copy data: failed to read entry \"Payload/Example.app/Info.plist\": "
       "its data goes on past the announced 200 bytes"},
      {"an archive without entries", [](const std::string& p) { writePackage(p, {}); }, twoSinfs,
       "failed to read bundle name: could not read bundle name"},
      // Sinf entries whose names the writer cannot write.
      {"an executable name with a NUL byte",
       [&](const std::string& p) {
         // A binary property list keeps the NUL inside the executable name, which the sinf entry's
         // name then carries.
         auto plist = plist::writeBinaryPlist(plist::PlistValue(
             plist::PlistValue::Dict{{"CFBundleExecutable", plist::PlistValue(std::string("a\0b", 3))}}));
         ASSERT_TRUE(plist);
         writePackage(p, {{infoName, *plist}});
       },
       twoSinfs,
       "failed to replicate sinf: failed to create file: entry \"Payload/Example.app/SC_Info/a\\x00b.sinf\": a name "
       "with a NUL byte cannot be written"},
      {"a sinf path of 70,000 bytes",
       [&](const std::string& p) {
         // "Payload/Example.app/SC_Info/" is 28 bytes, so the name totals 70028 bytes, above the
         // 65535 a ZIP name-length field can hold.
         writePackage(p,
                      {{infoName, info("Example")}, {manifestName, manifest({"SC_Info/" + std::string(70000, 'x')})}});
       },
       oneSinf, "failed to replicate sinf: failed to create file: an entry name of 70028 bytes cannot be written"},
  };

  // The earlier download, made complete by ReplicateSinf.
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
  enqueuePackage();
  auto first = store_->Download(input());
  ASSERT_TRUE(first) << first.error().text();
  // The earlier download, finished with its sinfs; every case must leave it as it is.
  ASSERT_TRUE(store_->ReplicateSinf({.Sinfs = first->Sinfs, .PackagePath = first->DestinationPath}));
  const auto before = contents(out_);
  ASSERT_EQ(before.size(), 1u);

  const std::string packageUrl = fake_->url("p25-buy.store.test", "/packages/source.ipa");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_->reset();
    ASSERT_NO_FATAL_FAILURE(c.make(package_));
    auto md5 = fakes::md5OfFile(package_);
    ASSERT_TRUE(md5);
    // The ticket carries the case's sinfs (possibly none) and the MD5 of the case's package, so
    // the download gets as far as the rewrite.
    fake_->enqueue(Endpoint::Ticket,
                   fakes::ticketAnswer({{.url = packageUrl,
                                         .md5 = *md5,
                                         .sinfs = c.sinfs,
                                         .metadata = Plist::dict({{"bundleShortVersionString", "1.2"}})}}));
    enqueuePackage();
    auto out = store_->Download(input());
    if (out) {
      ADD_FAILURE() << "the download succeeded";
      continue;
    }
    // Download refuses the package while applying patches, with ReplicateSinf's text behind that
    // prefix.
    EXPECT_EQ(out.error().text(), "failed to apply patches: " + c.want);
    EXPECT_EQ(contents(out_), before) << "the complete package stays, byte for byte, and nothing is left behind";

    // ReplicateSinf refuses that package, given the ticket's sinfs, with the same text.
    const std::string hostile = dir_ / "hostile.ipa";
    // The same bytes under another name, for ReplicateSinf on its own.
    std::filesystem::copy_file(package_, hostile, std::filesystem::copy_options::overwrite_existing);
    std::vector<appstore::Sinf> sinfs;
    // Converts the ticket's sinfs to the type ReplicateSinf takes.
    for (const auto& s : c.sinfs) sinfs.push_back({s.id, s.data});
    auto replicated = store_->ReplicateSinf({.Sinfs = sinfs, .PackagePath = hostile});
    ASSERT_FALSE(replicated);
    EXPECT_EQ(replicated.error().text(), c.want);
  }
}

}  // namespace
}  // namespace appstoretest
