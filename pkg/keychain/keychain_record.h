// The record behind Keychain; each operation lives in its own file.
#pragma once

#include "pkg/keychain/keychain.h"

namespace keychain {

class keychain final : public Keychain {
 public:
  explicit keychain(std::shared_ptr<Keyring> keyring) : keyring_(std::move(keyring)) {}
  util::Result<std::string> Get(const std::string& key) override;
  util::Status Remove(const std::string& key) override;
  util::Status Set(const std::string& key, std::string_view data) override;

 private:
  std::shared_ptr<Keyring> keyring_;
};

}  // namespace keychain
