// An app of the store's catalogue, as search and lookup answers give it.
#pragma once

#include <cstdint>
#include <string>

namespace appstore {

struct App {
  int64_t ID = 0;          // "trackId"
  std::string BundleID{};  // "bundleId"
  std::string Name{};      // "trackName"
  std::string Version{};   // "version"
  double Price = 0;        // "price"
};

}  // namespace appstore
