// Query encoding, release dates, file names, the device identifier, the account JSON and
// the Error record.
#include <gtest/gtest.h>

#include <chrono>

#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/error.h"
#include "pkg/appstore/query.h"
#include "pkg/appstore/rfc3339.h"
#include "tests/pkg/appstore/store_fixture.h"

namespace appstore {
namespace {

// Table-driven tests fix the outputs of the appstore helpers: form-style escaping and sorted query
// encoding, RFC 3339 parsing into a UTC instant plus a kept offset, IPA file names, the
// MAC-derived device identifier, account JSON round trips, and how store errors and sentinels
// answer identity checks. Each test builds its own inputs, so no test relies on another's state or
// run order. The fixture header supplies a fake machine whose MAC text and failure are set per
// case, and a sample account. Failure messages stream the input so that a broken case is named.
TEST(QueryTest, EscapesInTheHtmlFormManner) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"hello world", "hello+world"},
      {"software,iPadSoftware", "software%2CiPadSoftware"},
      {"caf\xc3\xa9", "caf%C3%A9"},  // each byte of a multi-byte character, upper-case hex
      {"a+b&c=d/e?f%", "a%2Bb%26c%3Dd%2Fe%3Ff%25"},
      {std::string("nul\0x", 5), "nul%00x"},
      {"\xff", "%FF"},
      {"", ""},
  };
  // Each case compares the whole escaped string, so a space written as %20 instead of + or
  // lower-case hex digits would fail here.
  for (const auto& c : cases) EXPECT_EQ(formEscape(c.in), c.want) << c.in;
}

TEST(QueryTest, SortsKeysByBytesAndJoinsPairs) {
  // The pairs arrive unsorted and the expected text lists country, entity, limit, media, term, so
  // encodeQuery orders by key rather than by insertion, and it escapes both keys and values as
  // formEscape does.
  EXPECT_EQ(encodeQuery({{"term", "hello world"},
                         {"country", "US"},
                         {"media", "software"},
                         {"limit", "5"},
                         {"entity", "software,iPadSoftware"}}),
            "country=US&entity=software%2CiPadSoftware&limit=5&media=software&term=hello+world");
  // Upper case sorts before lower case; an empty value keeps its "=".
  EXPECT_EQ(encodeQuery({{"b", ""}, {"Z", "1"}, {"a b", "2"}}), "Z=1&a+b=2&b=");
  // An empty map yields an empty string, with no stray separator.
  EXPECT_EQ(encodeQuery({}), "");
}

TEST(RFC3339Test, ParsesInstantAndZone) {
  using namespace std::chrono;
  // day is the calendar date in UTC, sinceMidnightUTC the time within that UTC day, and
  // offsetMinutes the written zone, which is kept apart from the instant.
  struct Case {
    std::string in;
    sys_days day;
    nanoseconds sinceMidnightUTC;
    int offsetMinutes;
  };
  // Worked numbers: 10:20:30.5 at +08:00 is eight hours ahead of UTC, so the instant is 02:20:30.5
  // UTC with offset 480; 01:00 at -05:30 adds five and a half hours to give 06:30 UTC with offset
  // -330.
  const Case cases[] = {
      {"2023-05-04T10:20:30Z", sys_days(2023y / May / 4), hours(10) + minutes(20) + seconds(30), 0},
      {"2023-05-04T10:20:30.5+08:00", sys_days(2023y / May / 4),
       hours(2) + minutes(20) + seconds(30) + milliseconds(500), 480},
      {"2023-05-04T01:00:00.123456789-05:30", sys_days(2023y / May / 4),
       hours(6) + minutes(30) + nanoseconds(123456789), -330},
      // Digits beyond nanoseconds are dropped, lower-case "t" and "z" are allowed.
      {"2020-02-29t23:59:59.1234567891z", sys_days(2020y / February / 29),
       hours(23) + minutes(59) + seconds(59) + nanoseconds(123456789), 0},
      // The offset moves the instant across a day boundary.
      {"2021-01-01T00:30:00+01:00", sys_days(2020y / December / 31), hours(23) + minutes(30), 60},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().text();
    // UTC holds the instant already shifted by the offset, so it is compared with the day plus the
    // time since UTC midnight.
    EXPECT_EQ(t->UTC, c.day + c.sinceMidnightUTC) << c.in;
    EXPECT_EQ(t->Offset, minutes(c.offsetMinutes)) << c.in;
  }
}

TEST(RFC3339Test, RejectsMalformedTexts) {
  const char* cases[] = {
      "",
      "2023-05-04T10:20:30",   // no zone
      "2023-05-04 10:20:30Z",  // space instead of T
      "2023-05-04T10:20Z",     // no seconds
      "2023-5-04T10:20:30Z",   // one-digit month
      "2023-13-01T10:20:30Z",  // month 13
      "2023-02-29T10:20:30Z",  // not a leap year
      "2023-04-31T10:20:30Z",  // April has 30 days
      "2023-05-00T10:20:30Z",
      "2023-05-04T24:00:00Z",
      "2023-05-04T10:60:00Z",
      "2023-05-04T10:20:60Z",
      "2023-05-04T10:20:30.Z",     // fraction without digits
      "2023-05-04T10:20:30+0800",  // offset without colon
      "2023-05-04T10:20:30+24:00",
      "2023-05-04T10:20:30+08:60",
      "2023-05-04T10:20:30Zjunk",
      "2023-05-04",
  };
  // Every failure message begins with the input quoted as util::sprintf's %q writes it, so only
  // that prefix is pinned and the reason after it may vary.
  for (const char* in : cases) {
    auto t = parseRFC3339(in);
    ASSERT_FALSE(t) << in;
    EXPECT_TRUE(t.error().text().starts_with(util::sprintf("parsing time %q: ", std::string(in)))) << t.error().text();
  }
}

// The parsed instant is a signed 64-bit count of nanoseconds since the epoch, so dates that count
// cannot hold must be refused rather than wrapped.
TEST(RFC3339Test, KeepsToTheRangeOfTheNanosecondClock) {
  using namespace std::chrono;
  // Inside: the first and last instants a signed 64-bit nanosecond count holds; an offset
  // brings a local time after the last day back into the range.
  const std::pair<const char*, int64_t> inside[] = {
      {"2262-04-11T23:47:16.854775807Z", INT64_MAX},
      {"1677-09-21T00:12:43.145224192Z", INT64_MIN},
      {"2262-04-12T01:00:00+02:00", 9223369200000000000},
  };
  // In the third case, 01:00 on 2262-04-12 at +02:00 is 23:00 on 2262-04-11 UTC, which is
  // 2836.854775807 seconds before the last instant, hence INT64_MAX minus that many nanoseconds.
  for (const auto& [in, nanos] : inside) {
    auto t = parseRFC3339(in);
    ASSERT_TRUE(t) << in << ": " << t.error().text();
    EXPECT_EQ(t->UTC.time_since_epoch(), nanoseconds(nanos)) << in;
  }
  const char* outside[] = {
      "9999-12-31T23:59:59Z",           "2262-04-11T23:47:16.854775808Z", "2262-04-11T22:00:00-02:00",
      "1677-09-21T00:12:43.145224191Z", "0000-01-01T00:00:00Z",
  };
  // 22:00 at -02:00 is midnight UTC on 2262-04-12, past the last instant, so the offset pushes an
  // in-range local time out of range; one nanosecond past either bound fails as well.
  for (const char* in : outside) {
    auto t = parseRFC3339(in);
    ASSERT_FALSE(t) << in;
    EXPECT_EQ(t.error().text(),
              util::sprintf("parsing time %q: time out of range (1677-09-21 to 2262-04-11 UTC)", std::string(in)));
  }
}

TEST(FileNameTest, JoinsThePresentPartsAndKeepsOnePathElement) {
  struct Case {
    App app;
    std::string version, want;
  };
  // The expected names join bundle ID, ID and version with underscores, leave out an empty bundle
  // ID, an ID of 0 and an empty version, and end in .ipa in every case; a negative ID is kept and
  // Name is never used.
  const Case cases[] = {
      {{.ID = 42, .BundleID = "B"}, "1.2", "B_42_1.2.ipa"},
      {{.ID = 42, .BundleID = "B"}, "unknown", "B_42_unknown.ipa"},
      {{.ID = 0, .BundleID = ""}, "unknown", "unknown.ipa"},
      {{.ID = 0, .BundleID = ""}, "", ".ipa"},
      {{.ID = -7, .BundleID = "com.x", .Name = "Never Used"}, "", "com.x_-7.ipa"},
      {{.ID = 1, .BundleID = "com x+y"}, "2 beta", "com x+y_1_2 beta.ipa"},
      // Bytes that would leave the output directory or cut the name are replaced.
      {{.ID = 5, .BundleID = "../../etc"}, "1/../../x", ".._.._etc_5_1_.._.._x.ipa"},
      {{.ID = 5, .BundleID = std::string("a\0b", 3)}, "1", "a_b_5_1.ipa"},
  };
  // Slashes and NUL become underscores while dots, spaces and + stay, so the result stays a single
  // path element.
  for (const auto& c : cases) EXPECT_EQ(fileName(c.app, c.version), c.want) << c.app.BundleID;
}

TEST(DeviceIdentifierTest, UpperCasesAndDropsSeparators) {
  // One fake machine serves every case: its mac field is what deviceIdentifier reads, and setting
  // failWith makes the lookup fail.
  appstoretest::fixedMachine m;
  struct Case {
    std::string mac, want;
  };
  // The third address has twenty groups, so the identifier is not limited to six bytes; colons are
  // removed and hex letters upper-cased.
  const Case cases[] = {
      {"a4:83:e7:0b:1c:2d", "A483E70B1C2D"},
      {"00:1a:2b:3c:4d:5e", "001A2B3C4D5E"},
      {"fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:00:00:00:00:01", "FE8000000000000002005E100000000000000001"},
  };
  for (const auto& c : cases) {
    m.mac = c.mac;
    auto id = deviceIdentifier(m);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, c.want);
  }
  const util::Error cause = util::newError("could not find network interfaces with a valid mac address");
  // Set only after the loop, so the success cases run first; the error adds a "failed to get mac
  // address: " prefix and util::is still finds the cause.
  m.failWith = cause;
  auto id = deviceIdentifier(m);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text(), "failed to get mac address: could not find network interfaces with a valid mac address");
  EXPECT_TRUE(util::is(id.error(), cause));
}

TEST(AccountJsonTest, CompactInRecordOrderWithoutEmptyTexts) {
  // Keys follow the record's field order, not alphabetical order, with no spaces between tokens.
  auto full = accountToJson(appstoretest::sampleAccount());
  ASSERT_TRUE(full);
  EXPECT_EQ(
      *full,
      R"({"email":"user@example.com","passwordToken":"password-token","directoryServicesIdentifier":"1000000001",)"
      R"("name":"Jane Doe","storeFront":"143441-1,29","password":"secret"})");

  // Name is a single space and is kept, since only empty texts are left out; the password's quote
  // and backslash get escaped while its multi-byte bytes pass through as they are.
  Account partial{.Email = "a@b.c", .Name = " ", .Password = "p\"w\\\xc3\xa9"};
  auto json = accountToJson(partial);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, "{\"email\":\"a@b.c\",\"name\":\" \",\"password\":\"p\\\"w\\\\\xc3\xa9\"}");
  // Reading back restores the password exactly and leaves the omitted fields empty.
  auto back = accountFromJson(*json);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Password, partial.Password);
  EXPECT_EQ(back->PasswordToken, "");
  EXPECT_EQ(back->StoreFront, "");

  // An account whose texts are all empty writes just the braces.
  EXPECT_EQ(accountToJson(Account{}).value(), "{}");
  // A text that is not UTF-8 cannot be written, rather than being stored altered.
  EXPECT_FALSE(accountToJson(Account{.Password = "\xff"}));
}

TEST(StoreErrorTest, ShowsTheUnderlyingTextAndHidesItFromIdentityTests) {
  const util::Error cause = util::newError("too many attempts");
  // The store error carries an std::any metadata value and an underlying error; its text is the
  // underlying text, yet util::is does not see through it to cause.
  util::Error err = newStoreError(std::any(int64_t(302)), cause);
  EXPECT_EQ(err.text(), "too many attempts");
  EXPECT_FALSE(util::is(err, cause));
  // storeErrorMetadata yields a pointer to the stored int64_t here, and nullptr when asked for a
  // type the value does not hold.
  ASSERT_NE(storeErrorMetadata<int64_t>(err), nullptr);
  EXPECT_EQ(*storeErrorMetadata<int64_t>(err), 302);
  EXPECT_EQ(storeErrorMetadata<std::string>(err), nullptr);
  // storeErrorUnderlying is the way back to the cause, compared by identity with same rather than
  // by text.
  EXPECT_TRUE(storeErrorUnderlying(err).same(cause));

  // Wrapping an Error keeps its text but never reaches a sentinel behind it.
  util::Error hidden = newStoreError(std::any(), ErrLicenseIsRequired);
  // %w wraps hidden, so util::is finds hidden itself, but the chain stops at the store error and
  // never reaches the sentinel inside it.
  util::Error wrapped = util::errorf("outer: %w", hidden);
  EXPECT_EQ(wrapped.text(), "outer: license is required");
  EXPECT_FALSE(util::is(wrapped, ErrLicenseIsRequired));
  EXPECT_TRUE(util::is(wrapped, hidden));
}

TEST(SentinelTest, TextsAndDistinctIdentities) {
  const std::pair<const util::Error*, const char*> cases[] = {
      {&ErrLicenseIsRequired, "license is required"},
      {&ErrAuthCodeIsRequired, "auth code is required"},
      {&ErrPasswordTokenIsExpired, "password token is expired"},
      {&ErrSubscriptionRequired, "subscription required"},
      {&ErrItemIsTemporarilyUnavailable, "item is temporarily unavailable"},
  };
  for (const auto& [err, text] : cases) {
    EXPECT_EQ(err->text(), text);
    // Identity belongs to the sentinel object, not its words: a new error with the same text is a
    // different error.
    EXPECT_FALSE(util::is(util::newError(text), *err)) << "same text alone must not match";
    // The outer loop visits both members of each pair, so every pair of distinct sentinels is
    // checked in both orders.
    for (const auto& [other, otherText] : cases) {
      if (other != err) {
        EXPECT_FALSE(util::is(*err, *other));
      }
    }
  }
}

}  // namespace
}  // namespace appstore
