// A loopback TCP proxy for the channel tests: forwards every connection to a target and can
// freeze the connections it has (stop moving bytes either way, keep them open) to play a
// backend that went silent. It records when the client side of each connection ended.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_proxy {

class TcpProxy {
 public:
  using Clock = std::chrono::steady_clock;

  // Listens on 127.0.0.1 (a free port) and forwards to target ("127.0.0.1:port").
  explicit TcpProxy(std::string target);
  ~TcpProxy();

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // Freezes every connection made so far; later connections flow normally.
  void freezeExisting();
  int connections() const;
  // When the client closed connection i (absent while it is open).
  std::optional<Clock::time_point> clientClosedAt(int i) const;
  bool open(int i) const { return !clientClosedAt(i); }

 private:
  struct Link {
    int client = -1, server = -1;
    std::atomic<bool> frozen{false};
    std::optional<Clock::time_point> closedAt;  // guarded by mu_
    std::thread thread;
  };
  void acceptLoop();
  void run(Link* link);

  std::string target_;
  int listenFd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Link>> links_;
  std::thread acceptThread_;
};

}  // namespace testing_proxy
