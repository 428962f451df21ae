/*
 * Removes key's item from the keyring; a store failure comes back wrapped with context.
 */
#include "pkg/keychain/keychain_record.h"

namespace keychain {

util::Status keychain::Remove(const std::string& key) {
  auto removed = keyring_->Remove(key);
  if (!removed) return util::fail(util::errorf("failed to remove item: %w", removed.error()));
  return {};
}

}  // namespace keychain
