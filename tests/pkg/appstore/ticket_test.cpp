// The download-ticket request and its failure rules, ListVersions and GetVersionMetadata.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "pkg/appstore/answers.h"
#include "pkg/appstore/error.h"
#include "pkg/http/result.h"
#include "pkg/plist/plist.h"
#include "tests/pkg/appstore/store_fixture.h"
#include "tests/support/binary_plist.h"

namespace appstoretest {
namespace {

using fakes::Endpoint;
using fakes::Plist;

// Inside this anonymous namespace this declaration hides the fixture's kApp (version 9.9); its ID
// 42 is what the ticket requests send as salableAdamId.
const appstore::App kApp{.ID = 42, .BundleID = "com.example.app", .Name = "Example", .Version = "3.0", .Price = 0};

// A one-item ticket with a fixed package URL and one sinf; only the item metadata and the HTTP
// status vary between tests.
fakes::Answer ticketWith(Plist metadata, int status = 200) {
  return fakes::ticketAnswer(
      {{.url = "https://p25-buy.store.test/packages/a.ipa", .sinfs = {{1, "s"}}, .metadata = metadata}}, status);
}

// Three operations share the ticket endpoint. The guid in the query and body is the fixture's
// hardware address a4:83:e7:0b:1c:2d with the colons dropped and letters upper-cased, and both
// DSID headers carry the account's DirectoryServicesID.
TEST_F(StoreTest, TicketRequestsCarryTheDeviceIdentifierAndTheirVersionKey) {
  // Answers are served in the order queued: ListVersions needs identifiers, and each
  // GetVersionMetadata call needs a release date or it would fail.
  fake_->enqueue(Endpoint::Ticket,
                 ticketWith(fakes::versionMetadata({.externalVersionId = 9, .externalVersionIds = {9}})));
  fake_->enqueue(Endpoint::Ticket, ticketWith(fakes::versionMetadata({.releaseDate = "2020-01-02T03:04:05Z"})));
  fake_->enqueue(Endpoint::Ticket, ticketWith(fakes::versionMetadata({.releaseDate = "2020-01-02T03:04:05Z"})));
  ASSERT_TRUE(store_->ListVersions({.Account = sampleAccount(), .App = kApp}));
  ASSERT_TRUE(store_->GetVersionMetadata({.Account = sampleAccount(), .App = kApp, .VersionID = "8001"}));
  ASSERT_TRUE(store_->GetVersionMetadata({.Account = sampleAccount(), .App = kApp, .VersionID = ""}));

  auto seen = fake_->requests(Endpoint::Ticket);
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.host, hosts_->downloadHost());
    EXPECT_EQ(r.path, "/WebObjects/MZFinance.woa/wa/volumeStoreDownloadProduct");
    EXPECT_EQ(r.query, std::string("guid=") + kGuid);
    EXPECT_EQ(r.header("Content-Type"), "application/x-apple-plist");
    EXPECT_EQ(r.header("iCloud-DSID"), "1000000001");
    EXPECT_EQ(r.header("X-Dsid"), "1000000001");
    EXPECT_FALSE(r.hasHeader("X-Token")) << "the password token is not sent";
    ASSERT_TRUE(r.plist) << r.plistError;
    EXPECT_EQ(r.field("creditDisplay")->kind(), Plist::Kind::String);
    EXPECT_EQ(r.field("creditDisplay")->text(), "");
    EXPECT_EQ(r.field("guid")->text(), kGuid);
    ASSERT_TRUE(r.field("salableAdamId")->isInteger());
    EXPECT_EQ(r.field("salableAdamId")->integer(), 42);
  }
  // ListVersions sends exactly three keys; GetVersionMetadata adds externalVersionId as a string,
  // even when the version id is empty.
  EXPECT_EQ(seen[0].plist->keys(), (std::vector<std::string>{"creditDisplay", "guid", "salableAdamId"}));
  EXPECT_EQ(seen[1].plist->keys(),
            (std::vector<std::string>{"creditDisplay", "externalVersionId", "guid", "salableAdamId"}));
  EXPECT_EQ(seen[1].field("externalVersionId")->text(), "8001");
  ASSERT_NE(seen[2].field("externalVersionId"), nullptr) << "sent even when empty";
  EXPECT_TRUE(seen[2].field("externalVersionId")->isString());
  EXPECT_EQ(seen[2].field("externalVersionId")->text(), "");
}

// The same failure rules for the three ticket operations.
class TicketRulesTest : public StoreTest {
 protected:
  // Each lambda turns its operation's result into an empty util::Error on success or the failure
  // itself, so the rule tests below can run all three operations through one loop.
  std::vector<std::pair<const char*, std::function<util::Error()>>> operations() {
    return {
        {"ListVersions",
         [this] {
           auto r = store_->ListVersions({.Account = sampleAccount(), .App = kApp});
           return r ? util::Error() : r.error();
         }},
        {"GetVersionMetadata",
         [this] {
           auto r = store_->GetVersionMetadata({.Account = sampleAccount(), .App = kApp, .VersionID = "1"});
           return r ? util::Error() : r.error();
         }},
        {"Download",
         [this] {
           auto r = store_->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = dir_.path()});
           return r ? util::Error() : r.error();
         }},
    };
  }
};

// The expired-token and licence answers must come back as the exact sentinel errors, unwrapped,
// from every operation.
TEST_F(TicketRulesTest, SentinelsComeBackBare) {
  for (auto& [name, op] : operations()) {
    fake_->enqueue(Endpoint::Ticket, fakes::ticketPasswordTokenExpired());
    util::Error expired = op();
    EXPECT_TRUE(expired.same(appstore::ErrPasswordTokenIsExpired)) << name << ": " << expired.text();
    fake_->enqueue(Endpoint::Ticket, fakes::ticketLicenseRequired());
    util::Error licence = op();
    EXPECT_TRUE(licence.same(appstore::ErrLicenseIsRequired)) << name << ": " << licence.text();
  }
}

// A failure type gives its customer message or, without one, the code itself; a ticket lacking
// songList or with an empty one is "invalid response". Each of these is opaque and carries the
// download result as metadata, while a body that is not a property list gives a plain decoding
// error.
TEST_F(TicketRulesTest, OtherAnswersBecomeErrors) {
  struct Case {
    const char* name;
    fakes::Answer answer;
    std::string want;  // exact text, or a prefix when it ends with ": "
    bool opaque;
  };
  const Case cases[] = {
      {"failure type with message", fakes::ticketFailure("1008", "This item is not available."),
       "received error: This item is not available.", true},
      {"failure type without message", fakes::ticketFailure("1008"), "received error: 1008", true},
      {"no songList", fakes::plistAnswer(Plist::dict({{"customerMessage", "just a note"}})), "invalid response", true},
      {"empty songList", fakes::ticketAnswer({}), "invalid response", true},
      {"not a property list", fakes::textAnswer(503, "<html>down</html>"),
       "failed to send http request: failed to unmarshal xml: ", false},
  };
  for (auto& [name, op] : operations()) {
    for (const auto& c : cases) {
      fake_->enqueue(Endpoint::Ticket, c.answer);
      util::Error err = op();
      ASSERT_TRUE(err) << name << " / " << c.name;
      if (c.want.ends_with(": "))
        EXPECT_TRUE(err.text().starts_with(c.want)) << name << " / " << c.name << ": " << err.text();
      else
        EXPECT_EQ(err.text(), c.want) << name << " / " << c.name;
      EXPECT_EQ(err.opaque(), c.opaque) << name << " / " << c.name;
      if (c.opaque) {
        auto* meta = appstore::storeErrorMetadata<http::Result<appstore::downloadResult>>(err);
        EXPECT_NE(meta, nullptr) << name << " / " << c.name;
      }
    }
  }
  // No failed ticket ever leads Download on to fetch a package.
  EXPECT_TRUE(fake_->requests(Endpoint::Package).empty());
}

TEST_F(TicketRulesTest, NoHardwareAddressSendsNothing) {
  // The hardware address is read before anything is sent, so every operation fails with the
  // machine's error wrapped and the fake records no request.
  machine_->failWith = util::newError("could not find network interfaces");
  for (auto& [name, op] : operations()) {
    util::Error err = op();
    EXPECT_EQ(err.text(), "failed to get mac address: could not find network interfaces") << name;
  }
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(StoreTest, ListVersionsReadsIdentifiersInAnswerOrder) {
  // Identifiers keep the answer's order and its duplicates; integers are written in decimal and
  // strings are kept as they are, so this list reads back as 300, 100, 300, x-7.
  Plist ids = Plist::array({Plist(int64_t(300)), Plist(int64_t(100)), Plist(int64_t(300)), Plist("x-7")});
  Plist meta =
      Plist::dict({{"softwareVersionExternalIdentifiers", ids}, {"softwareVersionExternalIdentifier", int64_t(300)}});
  // A 500 status with a well-formed ticket is a success; only the first item counts.
  fake_->enqueue(
      Endpoint::Ticket,
      fakes::ticketAnswer(
          {{.url = "u", .metadata = meta},
           {.url = "v", .metadata = fakes::versionMetadata({.externalVersionId = 1, .externalVersionIds = {1}})}},
          500));
  // The latest id comes from the separate softwareVersionExternalIdentifier key, here 300, and the
  // second item's metadata of 1 is ignored.
  auto out = store_->ListVersions({.Account = sampleAccount(), .App = kApp});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->ExternalVersionIdentifiers, (std::vector<std::string>{"300", "100", "300", "x-7"}));
  EXPECT_EQ(out->LatestExternalVersionID, "300");

  // Metadata built with only a latest id yields no identifiers and no error, while the key's
  // absence in ListVersionsMetadataFailures is an error.
  fake_->enqueue(Endpoint::Ticket, ticketWith(fakes::versionMetadata({.externalVersionId = 5})));
  auto empty = store_->ListVersions({.Account = sampleAccount(), .App = kApp});
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->ExternalVersionIdentifiers.empty());
  EXPECT_EQ(empty->LatestExternalVersionID, "5");
}

// A ticket of one item with this metadata, as a binary property list.
fakes::Answer binaryTicket(const std::string& body) {
  fakes::Answer a;
  a.contentType = "application/x-apple-plist";
  a.body = body;
  return a;
}

TEST_F(StoreTest, ListVersionsReadsALongBinaryListAsItsXmlForm) {
  // libplist hands out the i-th element of a binary array by walking i nodes: read by index,
  // this list took 49 s in the binary form and 0.4 s in the XML form.
  std::vector<int64_t> ids;
  // 7919 shares no factor with 200000, so i*7919 % 200000 visits every value below 200000 once:
  // 200,000 distinct ids in scrambled order, the second being 800007919.
  for (int64_t i = 0; i < 200000; ++i) ids.push_back(800000000 + (i * 7919) % 200000);
  plist::PlistValue::Array list(ids.begin(), ids.end());
  plist::PlistValue meta(plist::PlistValue::Dict{{"softwareVersionExternalIdentifiers", list},
                                                 {"softwareVersionExternalIdentifier", ids.back()}});
  auto body = plist::writeBinaryPlist(plist::PlistValue(plist::PlistValue::Dict{
      {"songList", plist::PlistValue::Array{plist::PlistValue::Dict{{"URL", "u"}, {"metadata", meta}}}}}));
  ASSERT_TRUE(body) << body.error().text();
  // The same list is queued in binary and then in XML form, and the two results must match element
  // for element.
  fake_->enqueue(Endpoint::Ticket, binaryTicket(*body));
  fake_->enqueue(Endpoint::Ticket,
                 ticketWith(fakes::versionMetadata({.externalVersionId = ids.back(), .externalVersionIds = ids})));

  auto binary = store_->ListVersions({.Account = sampleAccount(), .App = kApp});
  ASSERT_TRUE(binary) << binary.error().text();
  auto xml = store_->ListVersions({.Account = sampleAccount(), .App = kApp});
  ASSERT_TRUE(xml) << xml.error().text();
  ASSERT_EQ(binary->ExternalVersionIdentifiers.size(), ids.size());
  EXPECT_EQ(binary->ExternalVersionIdentifiers.front(), "800000000");
  EXPECT_EQ(binary->ExternalVersionIdentifiers[1], "800007919");
  EXPECT_EQ(binary->ExternalVersionIdentifiers, xml->ExternalVersionIdentifiers);
  EXPECT_EQ(binary->LatestExternalVersionID, std::to_string(ids.back()));
}

// A binary ticket whose metadata holds, under "artwork", a list of `references` references to
// one list of `length` references to one integer, beside a version list of that integer.
std::string sharedListTicket(int references, int length) {
  using testsupport::marker;
  using testsupport::ref;
  // key prefixes the text with a marker carrying its length.
  auto key = [](const std::string& k) { return marker(0x5, k.size()) + k; };
  std::string copies = marker(0xA, references), list = marker(0xA, length);
  // copies holds `references` references all to object 12, and list holds `length` references all
  // to object 9, so one small list and one integer are shared by every reference.
  for (int i = 0; i < references; ++i) copies += ref(12);
  for (int i = 0; i < length; ++i) list += ref(9);
  return testsupport::binaryPlist({
      "\xD1" + ref(1) + ref(2),                                        // 0 {songList: [item]}
      key("songList"),                                                 // 1
      "\xA1" + ref(3),                                                 // 2
      "\xD1" + ref(4) + ref(5),                                        // 3 item {metadata: ...}
      key("metadata"),                                                 // 4
      "\xD3" + ref(6) + ref(8) + ref(10) + ref(7) + ref(9) + ref(11),  // 5 the metadata
      key("softwareVersionExternalIdentifiers"),                       // 6
      "\xA1" + ref(9),                                                 // 7 [5]
      key("softwareVersionExternalIdentifier"),                        // 8
      "\x10\x05",                                                      // 9 5
      key("artwork"),                                                  // 10
      copies,                                                          // 11
      list,                                                            // 12
  });
}

// 2048 references times 2040 entries is 4,177,920 values if each reference were copied; the reader
// refuses the list with a count error before building it.
TEST_F(StoreTest, TicketWhoseSharedListsStandForMillionsOfValuesIsRefused) {
  // 16 KB: one list of 2,040 integers referenced 2,048 times. Copied at every reference it is
  // 4.18 million values (1 GB, 17 s, and a 42 MB metadata entry in the package); a ticket
  // holds hundreds of values, a version list tens of thousands.
  fake_->enqueue(Endpoint::Ticket, binaryTicket(sharedListTicket(2048, 2040)));
  auto out = store_->ListVersions({.Account = sampleAccount(), .App = kApp});
  ASSERT_FALSE(out) << "read " << out->ExternalVersionIdentifiers.size() << " identifiers";
  EXPECT_EQ(out.error().text(),
            "failed to send http request: failed to unmarshal xml: property list holds too many values");

  // Shared lists within what answers hold read.
  fake_->enqueue(Endpoint::Ticket, binaryTicket(sharedListTicket(40, 40)));
  auto read = store_->ListVersions({.Account = sampleAccount(), .App = kApp});
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->ExternalVersionIdentifiers, std::vector<std::string>{"5"});
  EXPECT_EQ(read->LatestExternalVersionID, "5");
}

TEST_F(StoreTest, ListVersionsMetadataFailures) {
  struct Case {
    const char* name;
    Plist metadata;
    std::string want;
  };
  // A single integer where a list is expected fails like an absent list; a missing latest id has
  // its own message.
  const Case cases[] = {
      {"identifiers a single integer",
       Plist::dict(
           {{"softwareVersionExternalIdentifiers", int64_t(7)}, {"softwareVersionExternalIdentifier", int64_t(7)}}),
       "failed to get version identifiers from item metadata"},
      {"no identifiers", Plist::dict({{"softwareVersionExternalIdentifier", int64_t(7)}}),
       "failed to get version identifiers from item metadata"},
      {"no latest", fakes::versionMetadata({.externalVersionIds = {1, 2}}),
       "failed to get latest version from item metadata"},
  };
  for (const auto& c : cases) {
    fake_->enqueue(Endpoint::Ticket, ticketWith(c.metadata));
    auto out = store_->ListVersions({.Account = sampleAccount(), .App = kApp});
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().text(), c.want) << c.name;
    // The item's metadata dictionary rides on the error, with the same number of keys as the
    // metadata that was sent.
    auto* meta = appstore::storeErrorMetadata<plist::PlistValue::Dict>(out.error());
    ASSERT_NE(meta, nullptr) << c.name << ": the metadata dictionary is attached";
    EXPECT_EQ(meta->size(), c.metadata.keys().size()) << c.name;
  }
}

TEST_F(StoreTest, GetVersionMetadataReadsDisplayVersionAndReleaseDate) {
  using namespace std::chrono;
  // 10:20:30.25 at +08:00 is 02:20:30.250 UTC, with the offset kept separately as 480 minutes.
  fake_->enqueue(
      Endpoint::Ticket,
      ticketWith(fakes::versionMetadata({.displayVersion = "2.4.1", .releaseDate = "2023-05-04T10:20:30.25+08:00"})));
  auto out = store_->GetVersionMetadata({.Account = sampleAccount(), .App = kApp, .VersionID = "8001"});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->DisplayVersion, "2.4.1");
  EXPECT_EQ(out->ReleaseDate.UTC, sys_days(2023y / May / 4) + hours(2) + minutes(20) + seconds(30) + milliseconds(250));
  EXPECT_EQ(out->ReleaseDate.Offset, minutes(480));

  // An integer display version is written in decimal; its absence is no error.
  fake_->enqueue(
      Endpoint::Ticket,
      ticketWith(Plist::dict({{"bundleShortVersionString", int64_t(17)}, {"releaseDate", "2023-05-04T10:20:30Z"}})));
  auto number = store_->GetVersionMetadata({.Account = sampleAccount(), .App = kApp, .VersionID = "1"});
  ASSERT_TRUE(number) << number.error().text();
  EXPECT_EQ(number->DisplayVersion, "17");
  fake_->enqueue(Endpoint::Ticket, ticketWith(Plist::dict({{"releaseDate", "2023-05-04T10:20:30Z"}})));
  auto none = store_->GetVersionMetadata({.Account = sampleAccount(), .App = kApp, .VersionID = "1"});
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->DisplayVersion, "");
}

TEST_F(StoreTest, GetVersionMetadataRejectsABadReleaseDate) {
  // A date without a zone, a missing date and a well-formed date past 2262 all fail with the same
  // parsing prefix.
  const std::pair<const char*, Plist> cases[] = {
      {"without zone", Plist::dict({{"releaseDate", "2023-05-04T10:20:30"}, {"bundleShortVersionString", "1"}})},
      {"absent", Plist::dict({{"bundleShortVersionString", "1"}})},
      {"after 2262", Plist::dict({{"releaseDate", "9999-12-31T23:59:59Z"}, {"bundleShortVersionString", "1"}})},
  };
  for (const auto& [name, metadata] : cases) {
    fake_->enqueue(Endpoint::Ticket, ticketWith(metadata));
    auto out = store_->GetVersionMetadata({.Account = sampleAccount(), .App = kApp, .VersionID = "1"});
    ASSERT_FALSE(out) << name;
    EXPECT_TRUE(out.error().text().starts_with("failed to parse release date: parsing time ")) << out.error().text();
  }
}

}  // namespace
}  // namespace appstoretest
