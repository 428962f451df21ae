/*
 * Checks the mapping from a store front identifier to a two-letter country code. Lookups feeds
 * hits with and without a suffix after a hyphen, and malformed inputs that must miss with a fixed
 * message. The second test walks the whole table for shape, ascending order, uniqueness and range,
 * and checks that every row maps back to its own code through the same lookup.
 */
#include "pkg/appstore/storefront.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(StoreFrontTest, Lookups) {
  struct Case {
    std::string storeFront;
    std::string want;  // empty: a miss
  };
  // Only the six digits before an optional hyphen are matched, and nothing after the hyphen is
  // examined; spaces at either end, a comma suffix, seven digits, a leading zero, five digits, a
  // letter code, a leading hyphen and 143440, just below the lowest row, all miss.
  for (const Case& c : std::vector<Case>{
           {"143441", "US"},  {"143465", "CN"},
           {"143444", "GB"},  {"143462-9,32", "JP"},
           {"143462-", "JP"}, {"143462-not-examined-\xff", "JP"},
           {"143615", "GE"},  // the two identifiers far above the rest
           {"143592", "MN"},  {"143575-1", "AL"},
           {"143472", "ZA"},  {"", ""},
           {" 143441", ""},   {"143441 ", ""},
           {"143441,29", ""}, {"1434410", ""},
           {"043441", ""},    {"14344", ""},
           {"US", ""},        {"-143441", ""},
           {"143440", ""},
       }) {
    auto got = appstore::countryCodeFromStoreFront(c.storeFront);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << "'" << c.storeFront << "' gave " << *got;
      EXPECT_EQ(got.error().text(), "country code mapping for store front (" + c.storeFront + ") was not found");
      // A miss is a fresh error that wraps no cause.
      EXPECT_FALSE(got.error().cause());
    } else {
      ASSERT_TRUE(got) << c.storeFront << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.storeFront;
    }
  }
}

TEST(StoreFrontTest, TableIsAOneToOneMapOfWellFormedRows) {
  const auto& table = appstore::storeFrontByCountry;
  ASSERT_EQ(table.size(), 133u);
  std::set<std::string_view> codes, ids;
  std::string_view previous;
  for (const auto& row : table) {
    ASSERT_EQ(row.countryCode.size(), 2u);
    for (char ch : row.countryCode) EXPECT_TRUE(ch >= 'A' && ch <= 'Z') << row.countryCode;
    ASSERT_EQ(row.storeFront.size(), 6u) << row.countryCode;
    for (char ch : row.storeFront) EXPECT_TRUE(ch >= '0' && ch <= '9') << row.countryCode;
    // Every identifier has six digits, so these string comparisons order them as numbers would.
    EXPECT_GE(row.storeFront, "143441");
    EXPECT_LE(row.storeFront, "143615");
    // previous starts empty, which sorts before any code, so the first row passes.
    EXPECT_LT(previous, row.countryCode) << "rows in ascending country code";
    previous = row.countryCode;
    codes.insert(row.countryCode);
    ids.insert(row.storeFront);
    // Every identifier maps back to its own code, with or without a suffix.
    EXPECT_EQ(appstore::countryCodeFromStoreFront(row.storeFront).value_or("miss"), row.countryCode);
    EXPECT_EQ(appstore::countryCodeFromStoreFront(std::string(row.storeFront) + "-1,29").value_or("miss"),
              row.countryCode);
  }
  EXPECT_EQ(codes.size(), 133u);
  EXPECT_EQ(ids.size(), 133u);
  EXPECT_EQ(*ids.begin(), "143441");
  EXPECT_EQ(*ids.rbegin(), "143615");
}

}  // namespace
