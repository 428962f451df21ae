// The fake backend and the fake store as programs, on the fixed loopback ports that the
// test build's settings name (tests/support/CMakeLists.txt): tests that start them hold
// the CTest resource locks of those ports.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tests/e2e/support/process.h"

namespace e2e {

inline constexpr int kBackendPort = 18444;  // 127.0.0.1:18444 (the IPv4 endpoint, dialled first)
inline constexpr int kStorePort = 18443;    // buy., p25-buy. and search.store.test

class BackendProgram {
 public:
  // Serves with the build's development PKI and prints every e-mailed code.
  explicit BackendProgram(const std::string& logPrefix);
  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  size_t mark() const { return process_->out().size(); }
  // The code e-mailed to the address in a line at or after from.
  std::optional<std::string> waitCode(const std::string& email, size_t from, milliseconds timeout) const;

 private:
  std::unique_ptr<Process> process_;
  std::string failure_;
};

class StoreProgram {
 public:
  // Answers as the scenario file says; every request goes into <logPrefix>.requests.jsonl.
  StoreProgram(const std::string& scenarioFile, const std::string& logPrefix);
  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const std::string& requestLog() const { return requestLog_; }

 private:
  std::unique_ptr<Process> process_;
  std::string requestLog_;
  std::string failure_;
};

}  // namespace e2e
