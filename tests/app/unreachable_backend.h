// The application's real backend client over the real channel (mutual TLS with the development
// PKI) to a loopback port where nothing listens, with a short call deadline (the application's
// is 30 s): every call waits for a connection that never comes and ends as the transport
// reports the deadline. backendAt is the same client to a port of the caller's choice.
#pragma once

#include <chrono>
#include <string>

#include "app/backend.h"
#include "app/settings.h"
#include "tests/fakes/backend/generic_backend.h"
#include "tests/support/loopback.h"
#include "tolvaneclient/grpc.h"
#include "tolvaneclient/pb/call.h"

namespace app::testing {

// The text of a call that reached the channel's deadline.
inline const std::string kDeadlineText(pb::kDeadlineExceededText);

inline KespFactory backendAt(int port, std::chrono::milliseconds callTimeout) {
  return [port, callTimeout]() -> util::Result<std::shared_ptr<pb::KespAClient>> {
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    auto files = [](std::string_view name) -> util::Result<std::string> {
      return fakes::readBackendPki(std::string(name.substr(name.rfind('/') + 1)));
    };
    auto client = tolvane::GetGRPCClient(
        files, {.endpoints = {endpoint}, .serverName = app::settings::current().backendServerName});
    if (!client) return util::fail(client.error());
    return newKespClient(std::move(*client), callTimeout);
  };
}

inline KespFactory unreachableBackend(std::chrono::milliseconds callTimeout) {
  return backendAt(testsupport::closedLoopbackPort(), callTimeout);
}

}  // namespace app::testing
