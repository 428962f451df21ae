/*
 * Builds the store client and the helpers that its operations share. The constructor gives each
 * answer kind its own typed client over one cookie jar and one set of HTTP options. The four store
 * clients use the store redirect policy for the authentication host; the untyped package client
 * uses the https-only policy. deviceIdentifier, accountToJson and accountFromJson turn the machine
 * and the stored account into the text that requests and the keychain carry.
 */
#include "pkg/appstore/appstore.h"

#include <nlohmann/json.hpp>

#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/package/package.h"
#include "pkg/util/string.h"

namespace appstore {

appstore::appstore(std::shared_ptr<keychain::Keychain> keychain, std::shared_ptr<http::CookieJar> jar,
                   std::shared_ptr<util::OperatingSystem> os, std::shared_ptr<util::Machine> machine, StoreHosts hosts,
                   const http::ClientOptions& httpOptions)
    : hosts_(std::move(hosts)),
      keychain_(std::move(keychain)),
      loginClient_(http::NewClient<loginResult>(jar, os, httpOptions, http::storeRedirectPolicy(hosts_.authHost))),
      searchClient_(http::NewClient<searchResult>(jar, os, httpOptions, http::storeRedirectPolicy(hosts_.authHost))),
      purchaseClient_(
          http::NewClient<purchaseResult>(jar, os, httpOptions, http::storeRedirectPolicy(hosts_.authHost))),
      downloadClient_(
          http::NewClient<downloadResult>(jar, os, httpOptions, http::storeRedirectPolicy(hosts_.authHost))),
      // Packages come over https only, also after a redirect.
      httpClient_(http::NewClient<http::Untyped>(jar, os, httpOptions, http::httpsOnlyRedirectPolicy(hosts_.authHost))),
      machine_(std::move(machine)),
      os_(std::move(os)) {}

std::shared_ptr<AppStore> NewAppStore(std::shared_ptr<keychain::Keychain> keychain,
                                      std::shared_ptr<http::CookieJar> cookieJar,
                                      std::shared_ptr<util::OperatingSystem> os, std::shared_ptr<util::Machine> machine,
                                      StoreHosts hosts, const http::ClientOptions& httpOptions) {
  return std::make_shared<appstore>(std::move(keychain), std::move(cookieJar), std::move(os), std::move(machine),
                                    std::move(hosts), httpOptions);
}

// The identifier is the MAC address in upper case with its colons removed, e.g.
// "aa:bb:cc:dd:ee:ff" gives "AABBCCDDEEFF". A failure to read the address is wrapped and returned.
util::Result<std::string> deviceIdentifier(const util::Machine& machine) {
  auto mac = machine.MacAddress();
  if (!mac) return util::fail(util::errorf("failed to get mac address: %w", mac.error()));
  return util::replaceAll(util::toUpper(*mac), ":", "");
}

// Keys with an empty value are left out, so accountFromJson reads an empty field and a missing key
// the same way. ordered_json keeps the keys in the order they are written here.
util::Result<std::string> accountToJson(const Account& account) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto put = [&](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  put("email", account.Email);
  put("passwordToken", account.PasswordToken);
  put("directoryServicesIdentifier", account.DirectoryServicesID);
  put("name", account.Name);
  put("storeFront", account.StoreFront);
  put("password", account.Password);
  try {
    return j.dump();
  } catch (const nlohmann::json::exception& e) {
    // Text that is not valid UTF-8 cannot be written as JSON.
    return util::fail(util::newError(e.what()));
  }
}

// Parse exceptions are caught and returned as errors. The keys read are the ones accountToJson
// writes, and f.finish yields either the account or the field reader's error.
util::Result<Account> accountFromJson(std::string_view data) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(data);
  } catch (const nlohmann::json::exception& e) {
    return util::fail(util::newError(e.what()));
  }
  Account a;
  http::JsonFields f(j);
  f.read("email", a.Email)
      .read("passwordToken", a.PasswordToken)
      .read("directoryServicesIdentifier", a.DirectoryServicesID)
      .read("name", a.Name)
      .read("storeFront", a.StoreFront)
      .read("password", a.Password);
  return f.finish(std::move(a));
}

// Delegates to replicateSinf with the operating-system handle that this store was built with.
util::Status appstore::ReplicateSinf(const ReplicateSinfInput& input) {
  return replicateSinf(*os_, input.Sinfs, input.PackagePath);
}

std::string metadataText(const plist::PlistValue& v) { return v.toText(); }

}  // namespace appstore
