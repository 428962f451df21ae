// Test shorthand for an item with only a key and data.
#pragma once

#include <string>

#include "pkg/credstore/credstore.h"

namespace credstoretest {

inline credstore::Item makeItem(std::string key, std::string data) {
  credstore::Item item;
  item.key = std::move(key);
  item.data = std::move(data);
  return item;
}

inline credstore::Config allowing(std::vector<std::string> backends) {
  credstore::Config config;
  config.allowedBackends = std::move(backends);
  return config;
}

}  // namespace credstoretest
