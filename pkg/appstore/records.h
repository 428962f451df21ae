// Records of the store client that its parts share: the signed-in account, the signature data
// of a download and a point in time with the store's zone offset.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace appstore {

// The signed-in Apple ID, kept as JSON in the keychain item "account".
struct Account {
  std::string Email{};                // "email"
  std::string PasswordToken{};        // "passwordToken"
  std::string DirectoryServicesID{};  // "directoryServicesIdentifier"
  std::string Name{};                 // "name"
  std::string StoreFront{};           // "storeFront"
  std::string Password{};             // "password"
};

// One signature-data blob of a downloaded app.
struct Sinf {
  int64_t ID = 0;      // "id"
  std::string Data{};  // "sinf" (bytes)
};

// A point in time with the zone offset the store gave.
struct ZonedTime {
  std::chrono::sys_time<std::chrono::nanoseconds> UTC{};  // the instant
  std::chrono::minutes Offset{0};                         // east of UTC
};

}  // namespace appstore
