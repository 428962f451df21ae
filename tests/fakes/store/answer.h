// Scripted answers of the fake store and builders for the store's typical answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/store/plist_value.h"
#include "tests/fakes/store/recorded_request.h"

namespace fakes {

struct Answer {
  int status = 200;
  // Sent in this order; a name may repeat (Set-Cookie).
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string contentType = "text/plain";
  std::string body{};
  // When not empty, the body is this file, streamed from disk with its length announced.
  std::string filePath{};
  // Package faults of a file body: the connection is closed after this many bytes although
  // the whole length was announced (-1: every byte is sent) ...
  std::int64_t cutAfter = -1;
  // ... and the byte at this offset is sent with its bits inverted (-1: none).
  std::int64_t corruptAt = -1;

  Answer& header(std::string name, std::string value);
  // Adds a Set-Cookie header with the whole cookie text, e.g. "mz_at0=abc; Path=/".
  Answer& setCookie(std::string cookie);
};

// Computes an answer from the request (for answers that depend on its Host, body, ...).
using Responder = std::function<Answer(const RecordedRequest&)>;

Answer textAnswer(int status, std::string text);
Answer plistAnswer(const Plist& body, int status = 200);
Answer jsonAnswer(std::string json, int status = 200);

// ---- authenticate ----

// The account a successful login reports. Empty texts leave their key out of the answer
// (an empty storeFront leaves out the storefront header, empty names leave out "address").
struct StoreAccount {
  std::string appleId = "user@example.com";
  std::string dsPersonId = "1000000001";
  std::string passwordToken = "password-token";
  std::string firstName = "Jane";
  std::string lastName = "Doe";
  std::string storeFront = "143441-1,29";
};

inline constexpr const char* kCodeRequiredMessage = "MZFinance.BadLogin.Configurator_message";
inline constexpr const char* kDisabledMessage = "Your account is disabled.";
inline constexpr const char* kStoreFrontHeader = "X-Set-Apple-Store-Front";

// 302 with a "location" header (and an empty dictionary as body).
Answer authRedirect(std::string location);
// Like authRedirect, to podAuthenticatePath(pod) on the host that the request named.
Responder authRedirectToPod(int pod);
// Failure type "-5000": the client tries again at the authenticate address.
Answer authTryAgain(std::string customerMessage = "");
// The bad-login message without a failure type: a two-factor code is needed.
Answer authCodeRequired();
Answer authDisabled();
Answer authFailure(std::string failureType, std::string customerMessage);
Answer authSuccess(const StoreAccount& account);

// ---- search and lookup ----

struct StoreApp {
  std::int64_t id = 0;
  std::string bundleId{};
  std::string name{};
  std::string version{};
  double price = 0;
};

// {"resultCount": n, "results": [...]}; resultCount defaults to the number of apps.
Answer searchAnswer(const std::vector<StoreApp>& apps, std::optional<std::int64_t> resultCount = {}, int status = 200);

// ---- volumeStoreDownloadProduct ----

struct Sinf {
  std::int64_t id = 0;
  std::string data{};
};

struct TicketItem {
  std::string url{};  // the package address
  std::string md5{};
  std::vector<Sinf> sinfs{};
  Plist metadata{};  // a dictionary
};

// Metadata of one version as the store reports it. Empty texts and an empty list leave
// their keys out, except the identifier list, which is always present.
struct VersionInfo {
  std::string bundleId{};
  std::string name{};
  std::string displayVersion{};                    // "bundleShortVersionString"
  std::string releaseDate{};                       // "releaseDate", RFC 3339 text
  std::int64_t externalVersionId = 0;              // "softwareVersionExternalIdentifier" (0: left out)
  std::vector<std::int64_t> externalVersionIds{};  // "softwareVersionExternalIdentifiers"
  std::int64_t itemId = 0;                         // "itemId" (0: left out)
};
Plist versionMetadata(const VersionInfo& v);

inline constexpr const char* kPasswordTokenExpired = "2034";
inline constexpr const char* kLicenseRequired = "9610";

Answer ticketAnswer(const std::vector<TicketItem>& items, int status = 200);
Answer ticketFailure(std::string failureType, std::string customerMessage = "", int status = 200);
Answer ticketLicenseRequired();       // "9610"
Answer ticketPasswordTokenExpired();  // "2034"

// ---- buyProduct ----

inline constexpr const char* kTemporarilyUnavailable = "2059";
inline constexpr const char* kSubscriptionRequiredMessage = "Subscription Required";

Answer buySuccess();  // jingleDocType "purchaseSuccess", status 0
Answer buyFailure(std::string failureType, std::string customerMessage, int status = 200);
Answer buyTemporarilyUnavailable();  // "2059"
Answer buySubscriptionRequired();    // customer message "Subscription Required"
Answer buyPasswordTokenExpired();    // "2034"
Answer buyLicenseExists();           // status 500, no failure type

// ---- packages ----

// Streams the file at path (application/octet-stream, with Content-Length).
Answer packageFile(std::string path);
// 404 with an HTML body.
Answer packageNotFound();
// An HTML error page with this status (500, 403, ...).
Answer packageError(int status);
// The file with its whole length announced, cut off after the first `bytes`.
Answer packageCut(std::string path, std::int64_t bytes);
// The file with the byte at `offset` changed: the bytes no longer have the file's MD5.
Answer packageCorrupted(std::string path, std::int64_t offset);
// A redirect (302 unless another 3xx status is given) of the package request to `location`.
Answer packageRedirect(std::string location, int status = 302);

// The MD5 of a file in lower-case hexadecimal, as the ticket's "md5" gives it.
util::Result<std::string> md5OfFile(const std::string& path);

// Writes a small package whose "Payload/<app>.app/Info.plist" announces `announced` bytes
// but inflates to `inflated` zero bytes (deflated while written, so the file stays small),
// followed by a stored executable. Sizes and CRC-32 in both headers say `announced`.
util::Status writeInflatingPackage(const std::string& path, const std::string& app, std::uint64_t announced,
                                   std::uint64_t inflated);

}  // namespace fakes
