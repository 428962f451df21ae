/*
 * Picks a credentials backend from the configured list and opens it. selectBackend walks
 * allowedBackends in order and returns the first one available, and Open then opens the Secret
 * Service or the file store.
 */
#include "pkg/credstore/credstore.h"

#include "pkg/credstore/filestore.h"
#include "pkg/credstore/secretservice.h"

namespace credstore {

const util::Error ErrKeyNotFound = util::newError("The specified item could not be found in the keyring");

util::Result<std::string> selectBackend(const util::OperatingSystem& os, const Config& config) {
  std::string tried;
  for (const std::string& name : config.allowedBackends) {
    if (name == kSecretServiceBackend && secretServiceAvailable(os)) return name;
    // The file backend is always available, so any names after it are never tried.
    if (name == kFileBackend) return name;
    // "keychain" exists only on macOS; unknown names are never available.
    tried += (tried.empty() ? "" : ", ") + name;
  }
  // With an empty list, tried stays empty, hence this separate message. Otherwise tried reads like
  // "keychain, secret-service".
  if (config.allowedBackends.empty()) return util::fail(util::newError("no credentials store backend is allowed"));
  return util::fail(util::errorf("no allowed credentials store backend is available (tried %s)", tried));
}

util::Result<std::shared_ptr<Keyring>> Open(std::shared_ptr<util::OperatingSystem> os, const Config& config) {
  auto backend = selectBackend(*os, config);
  if (!backend) return util::fail(backend.error());
  if (*backend == kSecretServiceBackend) return openSecretService(config.serviceName);
  // selectBackend returns only these two names, so any other result is the file backend.
  return openFileStore(std::move(os), config.fileDir, config.filePasswordFunc);
}

}  // namespace credstore
