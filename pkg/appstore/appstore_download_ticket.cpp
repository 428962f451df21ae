/*
 * Builds the download-ticket request that listing versions, reading version metadata and
 * downloading all share, then sends it. Each request posts a plist body to the download host, with
 * the account's directory services ID in two headers. sendTicket turns the store's failure codes
 * into errors and returns the first item of the answer.
 */
#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/error.h"

namespace appstore {

namespace {
constexpr const char* kTicketPath = "/WebObjects/MZFinance.woa/wa/volumeStoreDownloadProduct";
}  // namespace

http::Request ticketRequest(const StoreHosts& hosts, const Account& account, const App& app, const std::string& guid,
                            const std::optional<std::string>& versionID) {
  // The host joins prefix and auth host, e.g. "p25" and "buy.itunes.apple.com" give
  // "p25-buy.itunes.apple.com".
  std::string host = util::sprintf("%s-%s", hosts.downloadPrefix, hosts.authHost);
  plist::PlistValue::Dict body{
      {"creditDisplay", ""},
      {"guid", guid},
      {"salableAdamId", app.ID},
  };
  // Without a version ID the body has no externalVersionId key; listVersionsRequest always sends
  // it without one.
  if (versionID) body.emplace("externalVersionId", *versionID);
  return http::Request{
      .Method = "POST",
      .URL = util::sprintf("https://%s%s?guid=%s", host, kTicketPath, guid),
      .Headers = {{"Content-Type", "application/x-apple-plist"},
                  {"iCloud-DSID", account.DirectoryServicesID},
                  {"X-Dsid", account.DirectoryServicesID}},
      .Payload = std::make_shared<http::XMLPayload>(std::move(body)),
      .ResponseFormat = http::ResponseFormatXML,
  };
}

http::Request listVersionsRequest(const StoreHosts& hosts, const Account& account, const App& app,
                                  const std::string& guid) {
  return ticketRequest(hosts, account, app, guid, std::nullopt);
}

http::Request getVersionMetadataRequest(const StoreHosts& hosts, const Account& account, const App& app,
                                        const std::string& guid, const std::string& versionID) {
  return ticketRequest(hosts, account, app, guid, versionID);
}

http::Request downloadRequest(const StoreHosts& hosts, const Account& account, const App& app, const std::string& guid,
                              const std::string& versionID) {
  // An empty version ID becomes nullopt, so no externalVersionId key is sent.
  return ticketRequest(hosts, account, app, guid, versionID.empty() ? std::nullopt : std::optional(versionID));
}

util::Result<downloadItemResult> sendTicket(http::Client<downloadResult>& client, const http::Request& req) {
  auto res = client.Send(req);
  if (!res) return util::fail(util::errorf("failed to send http request: %w", res.error()));
  const downloadResult& d = res->Data;
  // Failure codes 2034 and 9610 map to sentinel errors that callers can match. Any other code
  // reports the customer message, or the code itself when there is no message.
  if (d.FailureType == "2034") return util::fail(ErrPasswordTokenIsExpired);
  if (d.FailureType == "9610") return util::fail(ErrLicenseIsRequired);
  if (!d.FailureType.empty()) {
    const std::string& shown = d.CustomerMessage.empty() ? d.FailureType : d.CustomerMessage;
    return util::fail(newStoreError(*res, util::errorf("received error: %s", shown)));
  }
  // An answer with no failure type and no items is refused; only the first item is used.
  if (d.Items.empty()) return util::fail(newStoreError(*res, "invalid response"));
  return d.Items.front();
}

}  // namespace appstore
