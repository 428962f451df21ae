/*
 * Maps a storefront text to its country by a linear scan of storeFrontByCountry. "143441-1,29" is
 * cut to "143441" and gives "US", and text with no "-" is compared whole.
 */
#include "pkg/appstore/storefront.h"

namespace appstore {

util::Result<std::string> countryCodeFromStoreFront(std::string_view storeFront) {
  std::string_view id = storeFront.substr(0, storeFront.find('-'));
  for (const StoreFrontRow& row : storeFrontByCountry)
    if (row.storeFront == id) return std::string(row.countryCode);
  return util::fail(util::errorf("country code mapping for store front (%s) was not found", storeFront));
}

}  // namespace appstore
