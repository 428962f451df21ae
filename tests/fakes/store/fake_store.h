// An HTTPS test server that speaks the store protocol on one loopback port for every
// store host (authenticate, search, lookup, volumeStoreDownloadProduct, buyProduct and
// package downloads). Tests queue the answers per endpoint and read back every request.
//
//   auto store = fakes::FakeStore::start({.certPath = ..., .keyPath = ...});
//   (*store)->enqueue(fakes::Endpoint::Authenticate, fakes::authRedirectToPod(25));
//   (*store)->enqueue(fakes::Endpoint::Authenticate, fakes::authSuccess({}));
//   ... run the client against https://buy.store.test:<port> ...
//   auto seen = (*store)->requests(fakes::Endpoint::Authenticate);
//
// An endpoint takes the next queued answer; when its queue is empty the fallback answers
// (a scenario, see scenario.h), and without one the request gets a 500 text naming it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/util/error.h"
#include "tests/fakes/store/answer.h"
#include "tests/fakes/store/recorded_request.h"

namespace httplib {
class SSLServer;
}

namespace fakes {

struct FakeStoreOptions {
  std::string certPath;               // PEM server certificate (chain)
  std::string keyPath;                // PEM private key
  int port = 0;                       // 0: an ephemeral port
  std::string address = "127.0.0.1";  // "127.0.0.1" or "::1"; nothing else is accepted
};

class FakeStore {
 public:
  // Binds, then serves on a thread of its own until stop() or destruction.
  static util::Result<std::unique_ptr<FakeStore>> start(FakeStoreOptions options);
  ~FakeStore();
  FakeStore(const FakeStore&) = delete;
  FakeStore& operator=(const FakeStore&) = delete;

  int port() const { return port_; }
  // "https://<host>:<port><path>", e.g. url("p25-buy.store.test", "/packages/a.ipa").
  std::string url(std::string_view host, std::string_view path) const;

  void enqueue(Endpoint endpoint, Answer answer);
  void enqueue(Endpoint endpoint, Responder responder);
  // Answers every request whose endpoint has nothing queued (empty: none).
  void setFallback(Responder responder);
  // Called with each request after it was recorded, before it is answered.
  void setObserver(std::function<void(const RecordedRequest&)> observer);
  // Queued answers not yet used.
  std::size_t pending(Endpoint endpoint) const;

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(Endpoint endpoint) const;
  // Forgets recorded requests and queued answers.
  void reset();

  void stop();

 private:
  FakeStore() = default;
  Answer answer(const RecordedRequest& request);

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::map<Endpoint, std::deque<Responder>> queues_;
  Responder fallback_;
  std::function<void(const RecordedRequest&)> observer_;
  std::vector<RecordedRequest> log_;
};

}  // namespace fakes
