/*
 * Acquires a license for a free app. Purchase refuses any app with a positive price, then calls
 * purchaseWithParams with pricing parameter "STDQ". Only if that fails with
 * ErrItemIsTemporarilyUnavailable does it try again with "GAME". purchaseWithParams posts a
 * property-list buy request authenticated by the account's token and directory id headers, then
 * maps the answer to success or an error.
 */
#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/error.h"

namespace appstore {

namespace {
constexpr const char* kBuyPath = "/WebObjects/MZFinance.woa/wa/buyProduct";
}  // namespace

http::Request purchaseRequest(const StoreHosts& hosts, const Account& account, const App& app,
                              const std::string& storeFront, const std::string& guid,
                              const std::string& pricingParameters) {
  plist::PlistValue::Dict body{
      {"appExtVrsId", "0"},
      {"hasAskedToFulfillPreorder", "true"},
      {"buyWithoutAuthorization", "true"},
      {"hasDoneAgeCheck", "true"},
      {"guid", guid},
      {"needDiv", "0"},
      {"origPage", util::sprintf("Software-%d", app.ID)},
      {"origPageLocation", "Buy"},
      {"price", "0"},
      {"pricingParameters", pricingParameters},
      {"productType", "C"},
      {"salableAdamId", app.ID},
  };
  return http::Request{
      .Method = "POST",
      .URL = util::sprintf("https://%s%s", hosts.authHost, kBuyPath),
      .Headers = {{"Content-Type", "application/x-apple-plist"},
                  {"iCloud-DSID", account.DirectoryServicesID},
                  {"X-Dsid", account.DirectoryServicesID},
                  {"X-Apple-Store-Front", storeFront},
                  {"X-Token", account.PasswordToken}},
      .Payload = std::make_shared<http::XMLPayload>(std::move(body)),
      .ResponseFormat = http::ResponseFormatXML,
  };
}

util::Status appstore::Purchase(const PurchaseInput& input) {
  auto guid = deviceIdentifier(*machine_);
  if (!guid) return util::fail(guid.error());
  if (input.App.Price > 0) return util::fail(util::newError("purchasing paid apps is not supported"));

  auto first = purchaseWithParams(input.Account, input.App, *guid, "STDQ");
  if (first) return {};
  // Any other error from the first try is final. The second try's error is reported whatever its
  // kind.
  if (!util::is(first.error(), ErrItemIsTemporarilyUnavailable))
    return util::fail(util::errorf("failed to purchase item with param '%s': %w", "STDQ", first.error()));

  auto second = purchaseWithParams(input.Account, input.App, *guid, "GAME");
  if (second) return {};
  return util::fail(util::errorf("failed to purchase item with param '%s': %w", "GAME", second.error()));
}

util::Status appstore::purchaseWithParams(const Account& account, const App& app, const std::string& guid,
                                          const std::string& pricingParameters) {
  auto res = purchaseClient_->Send(purchaseRequest(hosts_, account, app, account.StoreFront, guid, pricingParameters));
  if (!res) return util::fail(util::errorf("request failed: %w", res.error()));
  const purchaseResult& d = res->Data;
  // The specific failure types and the subscription message are checked before the generic
  // failure-type check. This keeps them as their own errors, which callers can match with
  // util::is.
  if (d.FailureType == "2059") return util::fail(ErrItemIsTemporarilyUnavailable);
  if (d.CustomerMessage == "Subscription Required") return util::fail(ErrSubscriptionRequired);
  if (d.FailureType == "2034") return util::fail(ErrPasswordTokenIsExpired);
  if (!d.FailureType.empty())
    return util::fail(newStoreError(*res, d.CustomerMessage.empty() ? "something went wrong" : d.CustomerMessage));
  // A 500 with no failure type is read as the license already existing. Success needs both the
  // purchaseSuccess doc type and status 0.
  if (res->StatusCode == 500) return util::fail(util::newError("license already exists"));
  if (d.JingleDocType == "purchaseSuccess" && d.Status == 0) return {};
  return util::fail(newStoreError(*res, "failed to purchase app"));
}

}  // namespace appstore
