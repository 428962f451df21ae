/*
 * Creates a Keychain whose operations all forward to the given shared Keyring.
 */
#include "pkg/keychain/keychain.h"

#include "pkg/keychain/keychain_record.h"

namespace keychain {

std::shared_ptr<Keychain> New(std::shared_ptr<Keyring> keyring) {
  return std::make_shared<keychain>(std::move(keyring));
}

}  // namespace keychain
