#include "tests/fakes/store/answer.h"

#include <nlohmann/json.hpp>

namespace fakes {

Answer& Answer::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Answer& Answer::setCookie(std::string cookie) { return header("Set-Cookie", std::move(cookie)); }

Answer textAnswer(int status, std::string text) {
  Answer a;
  a.status = status;
  a.contentType = "text/plain; charset=utf-8";
  a.body = std::move(text);
  return a;
}

Answer plistAnswer(const Plist& body, int status) {
  Answer a;
  a.status = status;
  a.contentType = "application/x-apple-plist";
  a.body = body.toXml();
  return a;
}

Answer jsonAnswer(std::string json, int status) {
  Answer a;
  a.status = status;
  a.contentType = "application/json";
  a.body = std::move(json);
  return a;
}

// ---- authenticate ----

Answer authRedirect(std::string location) {
  Answer a = plistAnswer(Plist::dict(), 302);
  a.header("Location", std::move(location));
  return a;
}

Responder authRedirectToPod(int pod) {
  return [pod](const RecordedRequest& r) {
    return authRedirect("https://" + r.host + podAuthenticatePath(pod));
  };
}

Answer authTryAgain(std::string customerMessage) { return authFailure("-5000", std::move(customerMessage)); }

Answer authCodeRequired() { return plistAnswer(Plist::dict({{"customerMessage", kCodeRequiredMessage}})); }

Answer authDisabled() { return plistAnswer(Plist::dict({{"customerMessage", kDisabledMessage}})); }

Answer authFailure(std::string failureType, std::string customerMessage) {
  Plist body = Plist::dict({{"failureType", std::move(failureType)}});
  if (!customerMessage.empty()) body.set("customerMessage", std::move(customerMessage));
  return plistAnswer(body);
}

Answer authSuccess(const StoreAccount& account) {
  Plist info = Plist::dict({{"appleId", account.appleId}});
  if (!account.firstName.empty() || !account.lastName.empty())
    info.set("address", Plist::dict({{"firstName", account.firstName}, {"lastName", account.lastName}}));
  Plist body = Plist::dict({{"accountInfo", info}});
  if (!account.dsPersonId.empty()) body.set("dsPersonId", account.dsPersonId);
  if (!account.passwordToken.empty()) body.set("passwordToken", account.passwordToken);
  Answer a = plistAnswer(body);
  if (!account.storeFront.empty()) a.header(kStoreFrontHeader, account.storeFront);
  return a;
}

// ---- search and lookup ----

Answer searchAnswer(const std::vector<StoreApp>& apps, std::optional<std::int64_t> resultCount, int status) {
  nlohmann::json results = nlohmann::json::array();
  for (const auto& app : apps) {
    results.push_back({{"trackId", app.id},
                       {"bundleId", app.bundleId},
                       {"trackName", app.name},
                       {"version", app.version},
                       {"price", app.price},
                       {"kind", "software"}});
  }
  nlohmann::json body = {{"resultCount", resultCount.value_or(static_cast<std::int64_t>(apps.size()))},
                         {"results", results}};
  return jsonAnswer(body.dump(), status);
}

// ---- volumeStoreDownloadProduct ----

Plist versionMetadata(const VersionInfo& v) {
  Plist m = Plist::dict();
  if (!v.bundleId.empty()) m.set("softwareVersionBundleId", v.bundleId);
  if (!v.name.empty()) {
    m.set("itemName", v.name);
    m.set("bundleDisplayName", v.name);
  }
  if (v.itemId != 0) m.set("itemId", v.itemId);
  if (!v.displayVersion.empty()) m.set("bundleShortVersionString", v.displayVersion);
  if (!v.releaseDate.empty()) m.set("releaseDate", v.releaseDate);
  if (v.externalVersionId != 0) m.set("softwareVersionExternalIdentifier", v.externalVersionId);
  Plist ids = Plist::array();
  for (auto id : v.externalVersionIds) ids.push(id);
  m.set("softwareVersionExternalIdentifiers", ids);
  return m;
}

Answer ticketAnswer(const std::vector<TicketItem>& items, int status) {
  Plist list = Plist::array();
  for (const auto& item : items) {
    Plist sinfs = Plist::array();
    for (const auto& s : item.sinfs) sinfs.push(Plist::dict({{"id", s.id}, {"sinf", Plist::data(s.data)}}));
    Plist entry = Plist::dict({{"URL", item.url}, {"sinfs", sinfs}, {"metadata", item.metadata}});
    if (!item.md5.empty()) entry.set("md5", item.md5);
    list.push(entry);
  }
  return plistAnswer(Plist::dict({{"songList", list}}), status);
}

Answer ticketFailure(std::string failureType, std::string customerMessage, int status) {
  Plist body = Plist::dict({{"failureType", std::move(failureType)}});
  if (!customerMessage.empty()) body.set("customerMessage", std::move(customerMessage));
  return plistAnswer(body, status);
}

Answer ticketLicenseRequired() {
  return ticketFailure(kLicenseRequired, "Your license for this item could not be found.");
}

Answer ticketPasswordTokenExpired() {
  return ticketFailure(kPasswordTokenExpired, "Your password has changed or your session has expired.");
}

// ---- buyProduct ----

Answer buySuccess() {
  return plistAnswer(Plist::dict({{"jingleDocType", "purchaseSuccess"}, {"status", 0}}));
}

Answer buyFailure(std::string failureType, std::string customerMessage, int status) {
  Plist body = Plist::dict();
  if (!failureType.empty()) body.set("failureType", std::move(failureType));
  if (!customerMessage.empty()) body.set("customerMessage", std::move(customerMessage));
  return plistAnswer(body, status);
}

Answer buyTemporarilyUnavailable() {
  return buyFailure(kTemporarilyUnavailable, "This item is temporarily unavailable.");
}

Answer buySubscriptionRequired() { return buyFailure("", kSubscriptionRequiredMessage); }

Answer buyPasswordTokenExpired() {
  return buyFailure(kPasswordTokenExpired, "Your password has changed or your session has expired.");
}

Answer buyLicenseExists() { return plistAnswer(Plist::dict(), 500); }

// ---- packages ----

Answer packageFile(std::string path) {
  Answer a;
  a.contentType = "application/octet-stream";
  a.filePath = std::move(path);
  return a;
}

Answer packageNotFound() {
  Answer a;
  a.status = 404;
  a.contentType = "text/html; charset=utf-8";
  a.body = "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n";
  return a;
}

}  // namespace fakes
