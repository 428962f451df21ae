#include "tests/support/https_server.h"

#include <stdexcept>

namespace testsupport {

std::string testPkiDir() { return WENDLECROFT_TESTPKI_DIR; }

TestServer::TestServer(Scheme scheme) : scheme_(scheme) {
  if (scheme == Scheme::Https) {
    auto dir = testPkiDir();
    auto s = std::make_unique<httplib::SSLServer>((dir + "/server.pem").c_str(), (dir + "/server-key.pem").c_str());
    if (!s->is_valid()) throw std::runtime_error("cannot load the test PKI from " + dir);
    server_ = std::move(s);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  keepConnections(false);
}

TestServer::~TestServer() { stop(); }

void TestServer::keepConnections(bool on, int idleSeconds) {
  if (on) {
    server_->set_keep_alive_max_count(100);
    server_->set_keep_alive_timeout(idleSeconds);
  } else {
    server_->set_keep_alive_max_count(1);
  }
}

void TestServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; !server_->is_running(); ++i) {
    if (i > 5000) throw std::runtime_error("the test server does not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TestServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestServer::baseUrl() const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

http::ClientOptions storeClientOptions(http::ClientOptions bounds) {
  bounds.caFile = settings::current().storeCaFile;
  bounds.resolve = settings::current().storeResolve;
  return bounds;
}

StoreHostsScope::StoreHostsScope(int port) : saved_(settings::forTests()), port_(port) {
  auto& s = settings::forTests();
  s.storeAuthHost = authHost();
  s.storeSearchHost = searchHost();
  auto p = std::to_string(port);
  s.storeResolve = {"buy.store.test:" + p + ":127.0.0.1", s.storeDownloadPrefix + "-buy.store.test:" + p + ":127.0.0.1",
                    "search.store.test:" + p + ":127.0.0.1"};
}

StoreHostsScope::~StoreHostsScope() { settings::forTests() = saved_; }

std::string StoreHostsScope::authHost() const { return "buy.store.test:" + std::to_string(port_); }
std::string StoreHostsScope::downloadHost() const {
  return settings::current().storeDownloadPrefix + "-buy.store.test:" + std::to_string(port_);
}
std::string StoreHostsScope::searchHost() const { return "search.store.test:" + std::to_string(port_); }

}  // namespace testsupport
