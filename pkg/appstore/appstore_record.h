// The record behind AppStore; each operation lives in its own file (appstore_<operation>.cpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "pkg/appstore/answers.h"
#include "pkg/appstore/appstore.h"
#include "pkg/http/client.h"
#include "pkg/keychain/keychain.h"
#include "pkg/util/machine.h"
#include "pkg/util/operatingsystem.h"

namespace appstore {

// The key-store item that holds the signed-in account.
inline constexpr const char* kAccountKey = "account";

// The device identifier: the hardware address in upper case without ":".
// Fails with "failed to get mac address: %w".
util::Result<std::string> deviceIdentifier(const util::Machine& machine);

// The Account as compact JSON, keys in record order, empty texts left out.
util::Result<std::string> accountToJson(const Account& account);
util::Result<Account> accountFromJson(std::string_view data);

// ---- requests (they cannot fail), to the given hosts ----

http::Request loginRequest(const StoreHosts& hosts, const std::string& email, const std::string& password,
                           const std::string& code, const std::string& guid, int attempt);
std::string searchURL(const StoreHosts& hosts, const std::string& term, const std::string& countryCode, int64_t limit);
std::string lookupURL(const StoreHosts& hosts, const std::string& bundleID, const std::string& countryCode);
// The download-ticket request; "externalVersionId" is sent when versionID is set.
http::Request ticketRequest(const StoreHosts& hosts, const Account& account, const App& app, const std::string& guid,
                            const std::optional<std::string>& versionID);
http::Request listVersionsRequest(const StoreHosts& hosts, const Account& account, const App& app,
                                  const std::string& guid);
http::Request getVersionMetadataRequest(const StoreHosts& hosts, const Account& account, const App& app,
                                        const std::string& guid, const std::string& versionID);
http::Request downloadRequest(const StoreHosts& hosts, const Account& account, const App& app, const std::string& guid,
                              const std::string& versionID);
http::Request purchaseRequest(const StoreHosts& hosts, const Account& account, const App& app,
                              const std::string& storeFront, const std::string& guid,
                              const std::string& pricingParameters);

// ---- answer rules ----

struct loginStep {
  bool retry = false;
  std::string redirect;
  util::Error err;
};
loginStep parseLoginResponse(const http::Result<loginResult>& res, int attempt, const std::string& code);

// Sends a ticket request and applies the ticket failure rules; the first item on success.
util::Result<downloadItemResult> sendTicket(http::Client<downloadResult>& client, const http::Request& req);

// Streams the body of a GET of url into out, which it closes, and reports the announced
// length and every chunk to progress (may be null): Download's transfer of the package,
// before the rewrite. Only an answer with status 200 is written. Refused: an address that is
// not https ("package address %q is not https"), an answer whose status is not 200 ("the
// store answered the package request with status %d"), a body shorter than announced ("the
// package ended after %d of %d bytes") and, when md5 (hexadecimal) is given, bytes of
// another MD5 ("the package's MD5 %s is not the %s the ticket gives"). A failed write:
// "failed to write file: %w".
util::Status downloadFile(http::Client<http::Untyped>& client, const std::string& url, util::File& out,
                          const std::shared_ptr<ProgressIndicator>& progress, const std::string& md5 = "");

// The text form of a metadata value: a string unchanged, an integer in decimal.
std::string metadataText(const plist::PlistValue& v);

// ---- package file names ----

// BundleID, ID and version (each when not empty / zero) joined by "_", then ".ipa";
// "/" and NUL bytes are replaced by "_" so the name stays one path element.
std::string fileName(const App& app, const std::string& version);

class appstore final : public AppStore {
 public:
  appstore(std::shared_ptr<keychain::Keychain> keychain, std::shared_ptr<http::CookieJar> jar,
           std::shared_ptr<util::OperatingSystem> os, std::shared_ptr<util::Machine> machine, StoreHosts hosts,
           const http::ClientOptions& httpOptions = {});

  util::Result<AccountInfoOutput> AccountInfo() override;
  util::Result<DownloadOutput> Download(const DownloadInput& input) override;
  util::Result<GetVersionMetadataOutput> GetVersionMetadata(const GetVersionMetadataInput& input) override;
  util::Result<ListVersionsOutput> ListVersions(const ListVersionsInput& input) override;
  util::Result<LoginOutput> Login(const LoginInput& input) override;
  util::Result<LookupOutput> Lookup(const LookupInput& input) override;
  util::Status Purchase(const PurchaseInput& input) override;
  util::Status ReplicateSinf(const ReplicateSinfInput& input) override;
  util::Status Revoke() override;
  util::Result<SearchOutput> Search(const SearchInput& input) override;

 private:
  util::Result<Account> login(const std::string& email, const std::string& password, const std::string& code,
                              const std::string& guid);
  util::Status purchaseWithParams(const Account& account, const App& app, const std::string& guid,
                                  const std::string& pricingParameters);
  util::Result<std::string> resolveDestinationPath(const App& app, const std::string& version,
                                                   const std::string& outputPath);
  util::Result<bool> isDirectory(const std::string& path);

  const StoreHosts hosts_;
  const std::shared_ptr<keychain::Keychain> keychain_;
  const std::shared_ptr<http::Client<loginResult>> loginClient_;
  const std::shared_ptr<http::Client<searchResult>> searchClient_;
  const std::shared_ptr<http::Client<purchaseResult>> purchaseClient_;
  const std::shared_ptr<http::Client<downloadResult>> downloadClient_;
  const std::shared_ptr<http::Client<http::Untyped>> httpClient_;
  const std::shared_ptr<util::Machine> machine_;
  const std::shared_ptr<util::OperatingSystem> os_;
};

}  // namespace appstore
