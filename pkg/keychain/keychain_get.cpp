/*
 * Fetches key's item from the keyring, returning its data or the wrapped store error.
 */
#include "pkg/keychain/keychain_record.h"

namespace keychain {

util::Result<std::string> keychain::Get(const std::string& key) {
  auto item = keyring_->Get(key);
  if (!item) return util::fail(util::errorf("failed to get item: %w", item.error()));
  return std::move(item->data);
}

}  // namespace keychain
