// A real HTTPS (or plain HTTP) server on 127.0.0.1 with an ephemeral port, serving with
// the store's test PKI, for tests of everything that talks to the store.
//
//   testsupport::TestServer server;                 // HTTPS
//   server.routes().Get("/x", [](const httplib::Request&, httplib::Response& res) {...});
//   server.start();
//   testsupport::StoreHostsScope hosts(server.port());  // buy.store.test:<port> etc.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "pkg/http/transport.h"
#include "pkg/util/settings.h"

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

// bounds with the store overrides of settings::current() (the test CA and the resolve entries),
// as the program's start-up hands them to the store's transport.
http::ClientOptions storeClientOptions(http::ClientOptions bounds = {});

// Points settings::forTests() at a server on 127.0.0.1:<port> for its lifetime: the
// authentication host "buy.store.test:<port>", the search host "search.store.test:<port>",
// and resolve entries for those and "<prefix>-buy.store.test:<port>". Restores the old
// values afterwards.
class StoreHostsScope {
 public:
  explicit StoreHostsScope(int port);
  ~StoreHostsScope();
  StoreHostsScope(const StoreHostsScope&) = delete;
  StoreHostsScope& operator=(const StoreHostsScope&) = delete;

  // "buy.store.test:<port>" and so on.
  std::string authHost() const;
  std::string downloadHost() const;
  std::string searchHost() const;

 private:
  settings::Settings saved_;
  int port_;
};

}  // namespace testsupport
