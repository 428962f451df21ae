// What the backend channel takes from the settings of the program that makes it: the caller
// hands these in, the channel reads no settings of its own.
#pragma once

#include <string>
#include <vector>

namespace tolvane {

struct BackendSettings {
  std::vector<std::string> endpoints{};  // "a.b.c.d:port" then "[v6]:port", in dial order
  std::string serverName{};              // the TLS server name of every endpoint
};

}  // namespace tolvane
