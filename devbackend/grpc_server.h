// A gRPC server with mutual TLS on loopback that answers raw bytes: every method of every
// service goes to one handler. The development backend and the tests' fake backend build on it.
#pragma once

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace devbackend {

// A file of the build's development PKI of the backend channel (made at configure time):
// orlenth_ca.pem, orlenth_client_cert.pem, orlenth_client_cert_key.pem, server.pem,
// server-key.pem, other-ca.pem, other-client.pem, other-client-key.pem.
std::string devPkiPath(const std::string& name);

// The whole file, read through os (PEM files and the like; nothing large).
util::Result<std::string> readWholeFile(util::OperatingSystem& os, const std::string& path);

// The bytes of a buffer, and a buffer with the bytes.
std::string bytesOf(const grpc::ByteBuffer& buf);
grpc::ByteBuffer bufferOf(const std::string& bytes);

// One received call.
struct Call {
  std::string method;   // "/Service/Method"
  std::string host;     // the :authority the client sent
  std::string request;  // the request's bytes
};

// What start's error wraps when another program listens on the address.
extern const util::Error kAddressInUse;

class GenericServer {
 public:
  // Returns the status; on OK, *reply holds the answer's bytes.
  using Handler = std::function<grpc::Status(const Call& call, std::string* reply)>;

  struct Options {
    std::string address = "127.0.0.1:0";  // loopback only; port 0 picks a free one
    std::string certFile = devPkiPath("server.pem");
    std::string keyFile = devPkiPath("server-key.pem");
    std::string clientRootFile = devPkiPath("orlenth_ca.pem");  // clients must chain here
  };

  // Reads the options' files through os. Fails when the address is not 127.0.0.1:port or
  // [::1]:port, a file cannot be read or the port cannot be had (a port that another server
  // listens on is refused, not shared: "<address> is in use by another program", an error
  // that wraps kAddressInUse).
  static util::Result<std::unique_ptr<GenericServer>> start(util::OperatingSystem& os, Options options,
                                                            Handler handler);
  ~GenericServer();  // shuts down and waits for running calls

  int port() const { return port_; }
  // "127.0.0.1:<port>" or "[::1]:<port>", as the channel's endpoint lists write it.
  const std::string& endpoint() const { return endpoint_; }
  int calls() const { return calls_.load(); }

 private:
  class Service;
  GenericServer() = default;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  std::string endpoint_;
  std::atomic<int> calls_{0};
};

// ---- for the programs that serve with it (devbackend, the tests' fake_backend) ----

// The values of "--name value" arguments, by name ("--address" and so on); a name that is
// not one of names, or one without its value, fails with a text that says which.
util::Result<std::map<std::string, std::string>> flagValues(int argc, char** argv, const std::set<std::string>& names);

// The options of --address (127.0.0.1 or ::1), --port (0 to 65535; 0 takes a free one) and
// --pki (a folder with server.pem, server-key.pem and orlenth_ca.pem; "": the development PKI).
util::Result<GenericServer::Options> listenOptions(const std::string& address, const std::string& port,
                                                   const std::string& pki);

// Blocks SIGTERM and SIGINT (call it before any thread starts) and returns them as a set, so
// that sigwait on it is the only place that sees them.
sigset_t blockStopSignals();

}  // namespace devbackend
