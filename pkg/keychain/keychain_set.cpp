/*
 * Stores data under key by building an Item that owns a copy of the bytes and handing it to the
 * keyring.
 */
#include "pkg/keychain/keychain_record.h"

namespace keychain {

util::Status keychain::Set(const std::string& key, std::string_view data) {
  Item item;
  item.key = key;
  item.data = std::string(data);
  auto stored = keyring_->Set(item);
  if (!stored) return util::fail(util::errorf("failed to set item: %w", stored.error()));
  return {};
}

}  // namespace keychain
