// The product account service as the jobs see it: the generated client of service KespA over
// the backend channel. Tests put their own implementation of the client interface in place.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "pkg/util/error.h"
#include "tolvaneclient/backend_settings.h"
#include "tolvaneclient/pb/d.pb.h"

namespace tolvane {
struct GRPCClient;  // tolvaneclient/grpc.h
}

namespace app {

// Makes the client: the backend channel (built-in endpoints, nothing connects yet) and the
// product account service over it.
using KespFactory = std::function<util::Result<std::shared_ptr<pb::KespAClient>>()>;

// The factory the jobs use; tests replace it before any job runs.
KespFactory& kespFactory();

// The real client over the backend channel to the endpoints and server name of backend (the
// program's settings). The tests and the backend module link its definition
// (backend_channel.cpp); the application programs link backend_loader.cpp instead, which
// loads the module on the first call and hands it backend.
util::Result<std::shared_ptr<pb::KespAClient>> newBackendKespClient(const tolvane::BackendSettings& backend);

// Readies what newBackendKespClient needs while nothing waits for it (the start-up delay): the
// application programs load the backend module here; elsewhere it does nothing. A failure
// shows when newBackendKespClient is called.
void prepareBackend();

// Runs call with a context of its own whose deadline is deadline from now: the way a caller
// gives one call a deadline other than its client's. The context is made where the backend
// channel is (the program itself contains none of gRPC).
void callWithin(std::chrono::milliseconds deadline, const std::function<void(grpc::ClientContext*)>& call);

// The product account service over a channel that was made, every call with the deadline
// callTimeout; the client keeps the channel record (resolver included) alive.
std::shared_ptr<pb::KespAClient> newKespClient(tolvane::GRPCClient client,
                                               std::chrono::milliseconds callTimeout = pb::DefaultCallTimeout);

}  // namespace app
