/*
 * Looks up one app by bundle identifier in the country of the account's storefront. It uses the
 * search host's /lookup endpoint and asks for a JSON answer limited to one result.
 */
#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/error.h"
#include "pkg/appstore/query.h"
#include "pkg/appstore/storefront.h"

namespace appstore {

// The query pairs are fixed to software and iPad software entities, with a limit of 1.
std::string lookupURL(const StoreHosts& hosts, const std::string& bundleID, const std::string& countryCode) {
  std::string query = encodeQuery({
      {"bundleId", bundleID},
      {"country", countryCode},
      {"entity", "software,iPadSoftware"},
      {"limit", "1"},
      {"media", "software"},
  });
  return util::sprintf("https://%s%s?%s", hosts.searchHost, "/lookup", query);
}

util::Result<LookupOutput> appstore::Lookup(const LookupInput& input) {
  auto country = countryCodeFromStoreFront(input.Account.StoreFront);
  if (!country) return util::fail(util::errorf("failed to resolve the country code: %w", country.error()));

  auto res = searchClient_->Send(http::Request{
      .Method = "GET",
      .URL = lookupURL(hosts_, input.BundleID, *country),
      .Headers = {},
      .Payload = nullptr,
      .ResponseFormat = http::ResponseFormatJSON,
      .MaxResults = 1,
  });
  if (!res) return util::fail(util::errorf("request failed: %w", res.error()));
  // A non-200 answer is a store error. A 200 with no results means the bundle identifier matched
  // nothing; otherwise the first result is returned.
  if (res->StatusCode != 200) return util::fail(newStoreError(*res, "invalid response"));
  if (res->Data.Results.empty()) return util::fail(util::newError("app not found"));
  return LookupOutput{std::move(res->Data.Results.front())};
}

}  // namespace appstore
