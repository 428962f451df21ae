/*
 * Searches the store by term in the account's storefront country. It uses the search host's
 * /search endpoint and returns the result count the store reports along with the results.
 */
#include <algorithm>

#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/error.h"
#include "pkg/appstore/query.h"
#include "pkg/appstore/storefront.h"

namespace appstore {

std::string searchURL(const StoreHosts& hosts, const std::string& term, const std::string& countryCode, int64_t limit) {
  std::string query = encodeQuery({
      {"country", countryCode},
      {"entity", "software,iPadSoftware"},
      {"limit", std::to_string(limit)},
      {"media", "software"},
      {"term", term},
  });
  // The limit is written in decimal as given: 5 gives "limit=5", and zero or negative values are
  // sent unchanged.
  return util::sprintf("https://%s%s?%s", hosts.searchHost, "/search", query);
}

util::Result<SearchOutput> appstore::Search(const SearchInput& input) {
  auto country = countryCodeFromStoreFront(input.Account.StoreFront);
  if (!country) return util::fail(util::errorf("country code is invalid: %w", country.error()));

  auto res = searchClient_->Send(http::Request{
      .Method = "GET",
      .URL = searchURL(hosts_, input.Term, *country, input.Limit),
      .Headers = {},
      .Payload = nullptr,
      .ResponseFormat = http::ResponseFormatJSON,
      // What the limit asked for: none when it is not positive.
      .MaxResults = static_cast<size_t>(std::max<int64_t>(input.Limit, 0)),
  });
  if (!res) return util::fail(util::errorf("request failed: %w", res.error()));
  // Any non-200 status is a store error. The count comes from the answer as sent, not recounted
  // from the results.
  if (res->StatusCode != 200) return util::fail(newStoreError(*res, "request failed"));
  return SearchOutput{res->Data.Count, std::move(res->Data.Results)};
}

}  // namespace appstore
