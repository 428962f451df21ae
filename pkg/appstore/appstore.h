// The App Store client: one interface and the records of its operations (the shared records
// in records.h, the sentinel errors in error.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkg/appstore/app.h"
#include "pkg/appstore/error.h"
#include "pkg/appstore/records.h"
#include "pkg/http/transport.h"
#include "pkg/util/error.h"

namespace http {
class CookieJar;
}
namespace keychain {
class Keychain;
}
namespace util {
class Machine;
class OperatingSystem;
}  // namespace util

namespace appstore {

// An optional progress indicator of the package download.
class ProgressIndicator {
 public:
  virtual ~ProgressIndicator() = default;
  virtual void SetMax(int64_t bytes) = 0;  // -1 when the size is not announced
  virtual void Add(int64_t bytes) = 0;
};

// Records of the operations; fields carry the names the callers use. Every field has its
// default written out, so a designated initialiser names only the fields it sets.
struct AccountInfoOutput {
  appstore::Account Account{};
};
struct LoginInput {
  std::string Email{};
  std::string Password{};
  std::string AuthCode{};
};
struct LoginOutput {
  appstore::Account Account{};
};
struct SearchInput {
  appstore::Account Account{};
  std::string Term{};
  int64_t Limit = 0;
};
struct SearchOutput {
  int Count = 0;
  std::vector<App> Results{};
};
struct LookupInput {
  appstore::Account Account{};
  std::string BundleID{};
};
struct LookupOutput {
  appstore::App App{};
};
struct ListVersionsInput {
  appstore::Account Account{};
  appstore::App App{};
};
struct ListVersionsOutput {
  std::vector<std::string> ExternalVersionIdentifiers{};
  std::string LatestExternalVersionID{};
};
struct GetVersionMetadataInput {
  appstore::Account Account{};
  appstore::App App{};
  std::string VersionID{};
};
struct GetVersionMetadataOutput {
  std::string DisplayVersion{};
  ZonedTime ReleaseDate{};
};
struct DownloadInput {
  appstore::Account Account{};
  appstore::App App{};
  std::string OutputPath{};
  std::shared_ptr<ProgressIndicator> Progress{};  // null when not wanted
  std::string ExternalVersionID{};
};
struct DownloadOutput {
  std::string DestinationPath{};
  std::vector<Sinf> Sinfs{};
};
struct PurchaseInput {
  appstore::Account Account{};
  appstore::App App{};
};
struct ReplicateSinfInput {
  std::vector<Sinf> Sinfs{};
  std::string PackagePath{};
};

class AppStore {
 public:
  virtual ~AppStore() = default;
  virtual util::Result<AccountInfoOutput> AccountInfo() = 0;
  virtual util::Result<DownloadOutput> Download(const DownloadInput& input) = 0;
  virtual util::Result<GetVersionMetadataOutput> GetVersionMetadata(const GetVersionMetadataInput& input) = 0;
  virtual util::Result<ListVersionsOutput> ListVersions(const ListVersionsInput& input) = 0;
  virtual util::Result<LoginOutput> Login(const LoginInput& input) = 0;
  virtual util::Result<LookupOutput> Lookup(const LookupInput& input) = 0;
  virtual util::Status Purchase(const PurchaseInput& input) = 0;
  virtual util::Status ReplicateSinf(const ReplicateSinfInput& input) = 0;
  virtual util::Status Revoke() = 0;
  virtual util::Result<SearchOutput> Search(const SearchInput& input) = 0;
};

// Where the store is reached: login, purchase and the download tickets go to the
// authentication host, a ticket to "<downloadPrefix>-<authHost>", search and lookup to the
// search host. Each host may carry a ":port".
struct StoreHosts {
  std::string authHost{};        // e.g. "buy.itunes.apple.com"
  std::string downloadPrefix{};  // e.g. "p25"
  std::string searchHost{};      // e.g. "itunes.apple.com"
};

// hosts: where the operations send their requests; httpOptions bound every store exchange,
// the package download included (tests shorten them and add their CA and resolve entries).
std::shared_ptr<AppStore> NewAppStore(std::shared_ptr<keychain::Keychain> keychain,
                                      std::shared_ptr<http::CookieJar> cookieJar,
                                      std::shared_ptr<util::OperatingSystem> os, std::shared_ptr<util::Machine> machine,
                                      StoreHosts hosts, const http::ClientOptions& httpOptions = {});

}  // namespace appstore
