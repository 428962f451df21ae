// Download against the fake store: ticket, destination, streamed package and rewrite.
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/appstore/error.h"
#include "pkg/http/plist.h"
#include "pkg/util/zip.h"
#include "tests/pkg/appstore/store_fixture.h"

namespace appstoretest {
namespace {

using fakes::Endpoint;
using fakes::Plist;

const appstore::App kApp{.ID = 42, .BundleID = "com.example.app", .Name = "Example", .Version = "9.9", .Price = 0};

uint32_t crc32(std::string_view data) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put16(std::string& out, uint16_t v) { out += static_cast<char>(v & 0xff), out += static_cast<char>(v >> 8); }
void put32(std::string& out, uint32_t v) { put16(out, v & 0xffff), put16(out, v >> 16); }

// Writes a small package of stored entries (name, content), byte by byte, so the fixture
// does not depend on the archive writer under test.
void writePackage(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string file, central;
  for (const auto& [name, content] : entries) {
    const uint32_t offset = static_cast<uint32_t>(file.size());
    const uint32_t crc = crc32(content), size = static_cast<uint32_t>(content.size());
    put32(file, 0x04034b50), put16(file, 20), put16(file, 0), put16(file, 0), put32(file, 0x00210000);
    put32(file, crc), put32(file, size), put32(file, size), put16(file, static_cast<uint16_t>(name.size())), put16(file, 0);
    file += name + content;
    put32(central, 0x02014b50), put16(central, 0x031e), put16(central, 20), put16(central, 0), put16(central, 0);
    put32(central, 0x00210000), put32(central, crc), put32(central, size), put32(central, size);
    put16(central, static_cast<uint16_t>(name.size())), put16(central, 0), put16(central, 0), put16(central, 0);
    put16(central, 0), put32(central, 0644u << 16), put32(central, offset);
    central += name;
  }
  const uint32_t directoryAt = static_cast<uint32_t>(file.size());
  file += central;
  put32(file, 0x06054b50), put16(file, 0), put16(file, 0), put16(file, static_cast<uint16_t>(entries.size()));
  put16(file, static_cast<uint16_t>(entries.size())), put32(file, static_cast<uint32_t>(central.size()));
  put32(file, directoryAt), put16(file, 0);
  ASSERT_TRUE(util::WriteFile(path, file, 0644));
}

class recordingProgress : public appstore::ProgressIndicator {
 public:
  void SetMax(int64_t bytes) override { max = bytes; ++maxCalls; }
  void Add(int64_t bytes) override { sum += bytes; }
  int64_t max = -2, sum = 0;
  int maxCalls = 0;
};

class DownloadTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    package_ = dir_ / "source.ipa";
    ASSERT_NO_FATAL_FAILURE(
        writePackage(package_, {{"Payload/Example.app/Info.plist", "info"}, {"Payload/Example.app/Example", "binary"}}));
    out_ = dir_ / "out";
    std::filesystem::create_directory(out_);
  }
  // A ticket whose package lies on the fake store.
  void enqueueTicket(Plist metadata) {
    fake_->enqueue(Endpoint::Ticket,
                   fakes::ticketAnswer({{.url = fake_->url("p25-buy.store.test", "/packages/source.ipa"),
                                         .md5 = "00000000000000000000000000000000",
                                         .sinfs = {{11, "first sinf"}, {12, std::string("second\0sinf", 11)}},
                                         .metadata = metadata}}));
  }
  void enqueuePackage() { fake_->enqueue(Endpoint::Package, fakes::packageFile(package_)); }

  std::string package_, out_;
};

TEST_F(DownloadTest, DownloadsAndRewritesThePackage) {
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}, {"itemName", "Example"},
                             {"apple-id", "someone@else"}, {"softwareVersionExternalIdentifier", int64_t(800)}}));
  enqueuePackage();
  auto progress = std::make_shared<recordingProgress>();
  auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = out_, .Progress = progress,
                               .ExternalVersionID = "800"});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->DestinationPath, out_ + "/com.example.app_42_1.2.ipa");
  ASSERT_EQ(out->Sinfs.size(), 2u);
  EXPECT_EQ(out->Sinfs[0].ID, 11);
  EXPECT_EQ(out->Sinfs[0].Data, "first sinf");
  EXPECT_EQ(out->Sinfs[1].Data, std::string("second\0sinf", 11));
  EXPECT_FALSE(std::filesystem::exists(out->DestinationPath + ".tmp")) << "the temporary file is removed";
  const auto size = static_cast<int64_t>(std::filesystem::file_size(package_));
  EXPECT_EQ(progress->maxCalls, 1);
  EXPECT_EQ(progress->max, size);
  EXPECT_EQ(progress->sum, size);

  auto reader = util::zip::Reader::openFile(out->DestinationPath);
  ASSERT_TRUE(reader) << reader.error().text();
  const auto& entries = reader->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "Payload/Example.app/Info.plist");
  EXPECT_EQ(entries[2].name, "iTunesMetadata.plist");
  auto entry = reader->openEntry(2);
  ASSERT_TRUE(entry);
  auto bytes = entry->readAll();
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->starts_with("bplist00"));
  auto meta = http::parsePlist(*bytes);
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta->find("apple-id")->string(), "user@example.com");
  EXPECT_EQ(*meta->find("userName")->string(), "user@example.com");
  EXPECT_EQ(*meta->find("itemName")->string(), "Example");
  EXPECT_EQ(meta->find("softwareVersionExternalIdentifier")->integer(), 800);

  auto tickets = fake_->requests(Endpoint::Ticket);
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0].field("externalVersionId")->text(), "800");
  EXPECT_EQ(fake_->requests(Endpoint::Package).size(), 1u);
}

TEST_F(DownloadTest, WithoutAVersionTheTicketNamesNoneAndTheFileSaysUnknown) {
  enqueueTicket(Plist::dict({{"itemName", "Example"}}));
  enqueuePackage();
  auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = out_});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->DestinationPath, out_ + "/com.example.app_42_unknown.ipa");
  auto tickets = fake_->requests(Endpoint::Ticket);
  ASSERT_EQ(tickets.size(), 1u);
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
  const Case cases[] = {
      {"existing directory with a trailing slash", out_ + "/", Plist(int64_t(7)), out_ + "//com.example.app_42_7.ipa"},
      {"missing path is the file itself", out_ + "/chosen-name", Plist("1.0"), out_ + "/chosen-name"},
      {"version with slashes stays inside", out_, Plist("1/../../../escape"), out_ + "/com.example.app_42_1_.._.._.._escape.ipa"},
      {"empty output path is the working directory", "", Plist("3.1"), dir_.path() + "/com.example.app_42_3.1.ipa"},
  };
  for (const auto& c : cases) {
    fake_->reset();
    enqueueTicket(Plist::dict({{"bundleShortVersionString", c.version}}));
    enqueuePackage();
    if (c.output.empty()) std::filesystem::current_path(dir_.path());
    auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = c.output});
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(out) << c.name << ": " << out.error().text();
    EXPECT_EQ(out->DestinationPath, c.want) << c.name;
    EXPECT_TRUE(util::zip::Reader::openFile(c.want)) << c.name;
  }
}

TEST_F(DownloadTest, AnUnreadableOutputPathFailsBeforeThePackageIsFetched) {
  ASSERT_TRUE(util::WriteFile(dir_ / "plain", "x", 0644));
  enqueueTicket(Plist::dict());
  enqueuePackage();
  auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = dir_ / "plain/below"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(),
            "failed to resolve destination path: failed to determine whether path is a directory: "
            "failed to read file metadata: stat " + (dir_ / "plain/below") + ": Not a directory");
  EXPECT_EQ(fake_->requests(Endpoint::Ticket).size(), 1u);
  EXPECT_TRUE(fake_->requests(Endpoint::Package).empty());
}

TEST_F(DownloadTest, AnErrorPageIsFoundAtTheRewriteAndTheTemporaryFileStays) {
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
  fake_->enqueue(Endpoint::Package, fakes::packageNotFound());
  auto progress = std::make_shared<recordingProgress>();
  auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = out_, .Progress = progress});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().text().starts_with("failed to apply patches: failed to open zip reader: ")) << out.error().text();
  const std::string tmp = out_ + "/com.example.app_42_1.2.ipa.tmp";
  auto body = util::ReadFile(tmp);
  ASSERT_TRUE(body) << "the temporary file stays";
  EXPECT_NE(body->find("404 Not Found"), std::string::npos);
  EXPECT_EQ(progress->sum, static_cast<int64_t>(body->size()));
}

TEST_F(DownloadTest, AnEarlierLongerFileLeavesNoTail) {
  const std::string dest = out_ + "/com.example.app_42_1.2.ipa";
  ASSERT_TRUE(util::WriteFile(dest + ".tmp", std::string(1 << 20, 'x'), 0644));
  ASSERT_TRUE(util::WriteFile(dest, std::string(1 << 20, 'y'), 0644));
  enqueueTicket(Plist::dict({{"bundleShortVersionString", "1.2"}}));
  enqueuePackage();
  auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = out_});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_LT(std::filesystem::file_size(dest), 1u << 20);
  auto reader = util::zip::Reader::openFile(dest);
  ASSERT_TRUE(reader) << reader.error().text();
  EXPECT_EQ(reader->entries().size(), 3u);
}

TEST_F(DownloadTest, ATransportFailureOfThePackageIsWrapped) {
  // The package address names a port where nothing listens.
  fake_->enqueue(Endpoint::Ticket, fakes::ticketAnswer({{.url = "https://127.0.0.1:1/packages/x.ipa", .metadata = Plist::dict()}}));
  auto out = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = out_});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().text().starts_with("failed to download file: request failed: received error: Get \"https://127.0.0.1:1/packages/x.ipa\": "))
      << out.error().text();
  EXPECT_FALSE(std::filesystem::exists(out_ + "/com.example.app_42_unknown.ipa.tmp")) << "nothing opened before an answer";
}

}  // namespace
}  // namespace appstoretest
