// The gRPC test server of the backend tests (mutual TLS on loopback, raw bytes to one
// handler) and a raw unary call to it. The fake backend builds on it.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>

#include "devbackend/grpc_server.h"

namespace fakes {

// The server is the development backend's (devbackend/grpc_server.h): the fake and the tests
// of the channel use it with the build's development PKI.
using BackendCall = devbackend::Call;
using GenericBackend = devbackend::GenericServer;

// Files of the development PKI of the backend channel (see devbackend::devPkiPath).
inline std::string backendPkiPath(const std::string& name) { return devbackend::devPkiPath(name); }
std::string readBackendPki(const std::string& name);  // throws when the file cannot be read

// The outcome of one raw unary call.
struct RawReply {
  grpc::Status status;
  std::string reply;
};

// Makes one unary call with raw bytes on channel and waits for it (timeout: the call's
// deadline).
RawReply callRaw(const std::shared_ptr<grpc::Channel>& channel, const std::string& method, const std::string& request,
                 std::chrono::milliseconds timeout);

}  // namespace fakes
