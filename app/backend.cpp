#include "app/backend.h"

#include "app/settings.h"

namespace app {

KespFactory& kespFactory() {
  // The backend channel takes its endpoints and server name from this program's settings.
  static KespFactory factory = [] {
    const auto& s = settings::current();
    return newBackendKespClient({.endpoints = s.backendEndpoints, .serverName = s.backendServerName});
  };
  return factory;
}

}  // namespace app
