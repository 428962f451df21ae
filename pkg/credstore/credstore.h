// The platform credentials store: (key, data) items of one service, kept by the first
// available backend of an allowed list.
//
// Backends, by name: "keychain" (the macOS Keychain; never available on Linux),
// "secret-service" (a Secret Service daemon on the session bus) and "file" (one
// passphrase-sealed file per item in a directory).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace credstore {

inline constexpr std::string_view kKeychainBackend = "keychain";
inline constexpr std::string_view kSecretServiceBackend = "secret-service";
inline constexpr std::string_view kFileBackend = "file";

// One stored item. Only key and data are required; the rest default to empty / off.
struct Item {
  std::string key;
  std::string data;  // bytes
  std::string label;
  std::string description;
  bool keychainNotTrustApplication = false;
  bool keychainNotSynchronizable = false;
};

// "The specified item could not be found in the keyring", for every backend.
extern const util::Error ErrKeyNotFound;

class Keyring {
 public:
  virtual ~Keyring() = default;
  // The item, or ErrKeyNotFound when the key is not stored.
  virtual util::Result<Item> Get(const std::string& key) = 0;
  // Removes the item; ErrKeyNotFound when the key is not stored.
  virtual util::Status Remove(const std::string& key) = 0;
  // Stores the item; an item with the same key is replaced.
  virtual util::Status Set(const Item& item) = 0;
};

// Receives a prompt text and returns the passphrase, or an error that the failing
// operation returns unchanged.
using PromptFunc = std::function<util::Result<std::string>(const std::string& prompt)>;

struct Config {
  std::vector<std::string> allowedBackends;  // tried in this order
  std::string serviceName;                   // secret-service items are filed under it
  std::string fileDir;                       // directory of the "file" backend
  PromptFunc filePasswordFunc;               // passphrase of the "file" backend
};

// The name of the first allowed backend that is available here, as os sees it (a session bus
// for the Secret Service); an error naming the allowed backends when none is.
util::Result<std::string> selectBackend(const util::OperatingSystem& os, const Config& config);

// Opens the store on the first available allowed backend (selectBackend); the file backend
// reaches its files through os.
util::Result<std::shared_ptr<Keyring>> Open(std::shared_ptr<util::OperatingSystem> os, const Config& config);

}  // namespace credstore
