#include "tests/support/https_server.h"

#include <stdexcept>

#include "app/settings.h"

namespace testsupport {

std::string testPkiDir() { return WENDLECROFT_TESTPKI_DIR; }

TestServer::TestServer(Scheme scheme) : scheme_(scheme) {
  if (scheme == Scheme::Https) {
    auto dir = testPkiDir();
    auto s = std::make_unique<httplib::SSLServer>((dir + "/server.pem").c_str(), (dir + "/server-key.pem").c_str());
    // is_valid is false when either PEM file could not be loaded, so a missing PKI fails here and
    // not as handshake errors later.
    if (!s->is_valid()) throw std::runtime_error("cannot load the test PKI from " + dir);
    server_ = std::move(s);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Connections close after one answer unless keepConnections(true) is called, so stop() need not
  // wait on idle connections.
  keepConnections(false);
}

TestServer::~TestServer() { stop(); }

void TestServer::keepConnections(bool on, int idleSeconds) {
  if (on) {
    server_->set_keep_alive_max_count(100);
    server_->set_keep_alive_timeout(idleSeconds);
  } else {
    // A max count of 1 ends each connection after its first request.
    server_->set_keep_alive_max_count(1);
  }
}

void TestServer::start() {
  // Binding happens before the thread starts, so port_ is known once start() returns; a value of
  // zero or less means the bind failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Polls every millisecond and gives up after about 5000 tries. Requests sent right after start()
  // then find the listen loop running.
  for (int i = 0; !server_->is_running(); ++i) {
    if (i > 5000) throw std::runtime_error("the test server does not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TestServer::stop() {
  // The thread is joinable only after start() and before a join. Calling stop() on a server that
  // never started, or a second time, therefore does nothing, and the destructor depends on this.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestServer::baseUrl() const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

appstore::StoreHosts storeHosts() {
  const auto& s = app::settings::current();
  return {.authHost = s.storeAuthHost, .downloadPrefix = s.storeDownloadPrefix, .searchHost = s.storeSearchHost};
}

http::ClientOptions storeClientOptions(http::ClientOptions bounds) {
  bounds.caFile = app::settings::current().storeCaFile;
  bounds.resolve = app::settings::current().storeResolve;
  return bounds;
}

appstore::StoreHosts LoopbackStore::hosts() const {
  return {.authHost = authHost(),
          .downloadPrefix = app::settings::current().storeDownloadPrefix,
          .searchHost = searchHost()};
}

http::ClientOptions LoopbackStore::options(http::ClientOptions bounds) const {
  bounds.caFile = app::settings::current().storeCaFile;
  const std::string at = ":" + std::to_string(port_) + ":127.0.0.1";
  bounds.resolve = {"buy.store.test" + at, app::settings::current().storeDownloadPrefix + "-buy.store.test" + at,
                    "search.store.test" + at};
  return bounds;
}

http::HttpClient::RedirectPolicy LoopbackStore::redirectPolicy() const { return http::storeRedirectPolicy(authHost()); }

std::string LoopbackStore::authHost() const { return "buy.store.test:" + std::to_string(port_); }
std::string LoopbackStore::downloadHost() const {
  return app::settings::current().storeDownloadPrefix + "-buy.store.test:" + std::to_string(port_);
}
std::string LoopbackStore::searchHost() const { return "search.store.test:" + std::to_string(port_); }

}  // namespace testsupport
