// A TLS server on 127.0.0.1 that misbehaves in the ways an HTTP server library cannot be
// made to: it accepts connections and never answers, stops after the headers or in the
// middle of the body, or trickles the body out slowly. Every connection gets the same
// treatment; each answer closes its connection.
//
//   auto s = fakes::StallServer::start({.mode = fakes::Stall::InBody, .certPath = ..., .keyPath = ...,
//                                       .body = std::string(1000, 'x'), .sentBeforeStall = 10});
//   testsupport::LoopbackStore store((*s)->port());
//
// Stalled connections are released by stop() or destruction.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/util/error.h"

namespace fakes {

enum class Stall {
  SilentAfterAccept,  // accepts the TCP connection, then never reads or writes
  AfterHeaders,       // reads the request, sends status and headers, then nothing
  InBody,             // sends the headers and the first sentBeforeStall bytes of the body
  Trickle,            // sends the whole body, trickleChunk bytes every trickleInterval
};

struct StallOptions {
  Stall mode = Stall::SilentAfterAccept;
  std::string certPath{};  // PEM server certificate
  std::string keyPath{};   // PEM private key
  std::string body{};      // the body; its length is announced in Content-Length
  std::string contentType = "text/xml";
  size_t sentBeforeStall = 0;
  size_t trickleChunk = 1;
  std::chrono::milliseconds trickleInterval{100};
};

class StallServer {
 public:
  static util::Result<std::unique_ptr<StallServer>> start(StallOptions options);
  ~StallServer();
  StallServer(const StallServer&) = delete;
  StallServer& operator=(const StallServer&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int connections() const;
  // Bodies sent to their end (Trickle).
  int completed() const;
  void stop();

 private:
  explicit StallServer(StallOptions options) : options_(std::move(options)) {}
  void acceptLoop();
  void serve(int fd);
  // Waits for stop() (true) or until the time has passed (false).
  bool waitForStop(std::chrono::milliseconds d);

  StallOptions options_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  int connections_ = 0;
  int completed_ = 0;
};

}  // namespace fakes
