// A gRPC test server with mutual TLS on loopback that answers raw bytes: every method of
// every service goes to one handler. The fake backend builds on it.
#pragma once

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "pkg/util/error.h"

namespace fakes {

// Files of the development PKI of the backend channel (made at configure time):
// orlenth_ca.pem, orlenth_client_cert.pem, orlenth_client_cert_key.pem, server.pem,
// server-key.pem, other-ca.pem, other-client.pem, other-client-key.pem.
std::string backendPkiPath(const std::string& name);
std::string readBackendPki(const std::string& name);

// One received call.
struct BackendCall {
  std::string method;  // "/Service/Method"
  std::string host;    // the :authority the client sent
  std::string request; // the request's bytes
};

class GenericBackend {
 public:
  // Returns the status; on OK, *reply holds the answer's bytes.
  using Handler = std::function<grpc::Status(const BackendCall& call, std::string* reply)>;

  struct Options {
    std::string address = "127.0.0.1:0";  // loopback only; port 0 picks a free one
    std::string certFile = backendPkiPath("server.pem");
    std::string keyFile = backendPkiPath("server-key.pem");
    std::string clientRootFile = backendPkiPath("orlenth_ca.pem");  // clients must chain here
  };

  static util::Result<std::unique_ptr<GenericBackend>> start(Options options, Handler handler);
  ~GenericBackend();  // shuts down and waits for running calls

  int port() const { return port_; }
  // "127.0.0.1:<port>" or "[::1]:<port>", as the channel's endpoint lists write it.
  const std::string& endpoint() const { return endpoint_; }
  int calls() const { return calls_.load(); }

 private:
  class Service;
  GenericBackend() = default;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  std::string endpoint_;
  std::atomic<int> calls_{0};
};

// The outcome of one raw unary call.
struct RawReply {
  grpc::Status status;
  std::string reply;
};

// Makes one unary call with raw bytes on channel and waits for it (timeout: the call's
// deadline).
RawReply callRaw(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
                 const std::string& request, std::chrono::milliseconds timeout);

}  // namespace fakes
