// A real HTTPS (or plain HTTP) server on 127.0.0.1 with an ephemeral port, serving with
// the store's test PKI, for tests of everything that talks to the store.
//
//   testsupport::TestServer server;                 // HTTPS
//   server.routes().Get("/x", [](const httplib::Request&, httplib::Response& res) {...});
//   server.start();
//   testsupport::LoopbackStore store(server.port());  // buy.store.test:<port> etc.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "pkg/appstore/appstore.h"
#include "pkg/http/platform_client.h"
#include "pkg/http/transport.h"

namespace testsupport {

// The directory holding ca.pem, server.pem and server-key.pem.
std::string testPkiDir();

class TestServer {
 public:
  enum class Scheme { Https, Http };
  explicit TestServer(Scheme scheme = Scheme::Https);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Register handlers before start().
  httplib::Server& routes() { return *server_; }
  // By default every answer closes its connection, so that stop() is immediate. With
  // keepConnections(true) connections stay open for reuse, each for idleSeconds after its
  // last answer (stop() then waits that long for a connection that a client keeps open).
  void keepConnections(bool on, int idleSeconds = 1);
  // Binds 127.0.0.1 on an ephemeral port and serves on a thread until stop().
  void start();
  void stop();
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" (or http).
  std::string baseUrl() const;

 private:
  Scheme scheme_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// The hosts of the test settings (the fake store's fixed port), and bounds with the test
// settings' store overrides (the test CA and the resolve entries), as the program's start-up
// hands them to the store client.
appstore::StoreHosts storeHosts();
http::ClientOptions storeClientOptions(http::ClientOptions bounds = {});

// The store as a server on 127.0.0.1:<port> is reached: the authentication host
// "buy.store.test:<port>", the search host "search.store.test:<port>" and the download
// prefix of the test settings, with client options that trust the test CA and resolve those
// names and "<prefix>-buy.store.test:<port>" to 127.0.0.1.
class LoopbackStore {
 public:
  explicit LoopbackStore(int port) : port_(port) {}

  appstore::StoreHosts hosts() const;
  http::ClientOptions options(http::ClientOptions bounds = {}) const;
  // The store's redirect policy for authHost().
  http::HttpClient::RedirectPolicy redirectPolicy() const;
  // "buy.store.test:<port>" and so on.
  std::string authHost() const;
  std::string downloadHost() const;
  std::string searchHost() const;

 private:
  int port_;
};

}  // namespace testsupport
