// The store client's keychain: get, set and remove data by key in a Keyring (the
// platform credentials store, or a stand-in).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/credstore/credstore.h"
#include "pkg/util/error.h"

namespace keychain {

// What the keychain needs of the credentials store.
using Keyring = credstore::Keyring;
using Item = credstore::Item;

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The item's data; "failed to get item: %w" around the store's error.
  virtual util::Result<std::string> Get(const std::string& key) = 0;
  // "failed to remove item: %w" around the store's error.
  virtual util::Status Remove(const std::string& key) = 0;
  // Stores data under key (replacing it); "failed to set item: %w" around the store's error.
  virtual util::Status Set(const std::string& key, std::string_view data) = 0;
};

std::shared_ptr<Keychain> New(std::shared_ptr<Keyring> keyring);

}  // namespace keychain
