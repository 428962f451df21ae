// An operating-system layer whose environment is the test's: Getenv answers from env (empty
// text for a name it does not hold); every other call is this machine's.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "tests/support/forwarding_os.h"

namespace testsupport {

struct EnvOS : ForwardingOS {
  std::map<std::string, std::string> env;

  EnvOS() = default;
  explicit EnvOS(std::map<std::string, std::string> e) : env(std::move(e)) {}
  std::string Getenv(const std::string& name) const override {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  }
};

}  // namespace testsupport
