/*
 * Forwards TCP between a loopback port picked by the kernel and a target given as "ipv4:port". The
 * constructor listens and starts an accept thread; each accepted client gets a new connection to
 * the target and a Link whose own thread copies bytes both ways. freezeExisting stops forwarding
 * on existing links while they still watch for the client hanging up, and clientClosedAt reports
 * when a link ended. mu_ guards links_; the destructor sets stop_, wakes the accept loop through
 * the pipe, then joins every thread.
 */
#include "tests/tolvaneclient/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_proxy {

namespace {

// Splits at the last colon; the host must be a numeric IPv4 address. Returns -1 when the connect
// fails.
int connectTo(const std::string& target) {
  auto colon = target.rfind(':');
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
  inet_pton(AF_INET, target.substr(0, colon).c_str(), &a.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TcpProxy::TcpProxy(std::string target) : target_(std::move(target)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The zeroed port asks the kernel for a free one, which getsockname reads back below.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe(wake_) != 0)
    throw std::runtime_error("proxy cannot listen");
  port_ = ntohs(a.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TcpProxy::~TcpProxy() {
  stop_ = true;
  char b = 1;
  // The accept loop polls with no timeout, so a byte on the pipe is what wakes it to stop.
  [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  acceptThread_.join();
  std::vector<std::unique_ptr<Link>> links;
  {
    std::lock_guard lock(mu_);
    // Joined outside the lock because each link thread takes mu_ as it ends; the accept thread is
    // joined first, so no new link can be added meanwhile.
    links.swap(links_);
  }
  for (auto& l : links) l->thread.join();
  ::close(listenFd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TcpProxy::freezeExisting() {
  std::lock_guard lock(mu_);
  for (auto& l : links_) l->frozen = true;
}

int TcpProxy::connections() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(links_.size());
}

std::optional<TcpProxy::Clock::time_point> TcpProxy::clientClosedAt(int i) const {
  std::lock_guard lock(mu_);
  // at() throws for an index past the links; nullopt while the link is still running.
  return links_.at(static_cast<size_t>(i))->closedAt;
}

void TcpProxy::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Stop is checked before a pending accept is handled.
    if (fds[1].revents) return;
    if (!fds[0].revents) continue;
    int client = ::accept(listenFd_, nullptr, nullptr);
    if (client < 0) continue;
    int server = connectTo(target_);
    if (server < 0) {
      ::close(client);
      continue;
    }
    auto link = std::make_unique<Link>();
    link->client = client;
    link->server = server;
    Link* raw = link.get();
    std::lock_guard lock(mu_);
    links_.push_back(std::move(link));
    // raw stays valid: the Link is heap-owned, and growing links_ moves only the pointer.
    raw->thread = std::thread([this, raw] { run(raw); });
  }
}

void TcpProxy::run(Link* link) {
  char buf[16384];
  bool clientGone = false;
  while (!stop_) {
    bool frozen = link->frozen;
    // Frozen: move nothing, only notice the client hanging up.
    pollfd fds[2] = {{link->client, static_cast<short>(frozen ? POLLRDHUP : POLLIN | POLLRDHUP), 0},
                     {link->server, static_cast<short>(frozen ? 0 : POLLIN), 0}};
    // The 50 ms timeout lets the loop recheck stop_ and frozen even with no traffic.
    int r = ::poll(fds, 2, 50);
    if (r <= 0) continue;
    if (frozen) {
      if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
        clientGone = true;
        break;
      }
      continue;
    }
    if (fds[0].revents) {
      ssize_t n = ::recv(link->client, buf, sizeof buf, 0);
      if (n <= 0) {
        clientGone = true;
        break;
      }
      // A partial send is treated like a failure and ends the link.
      if (::send(link->server, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    if (fds[1].revents) {
      ssize_t n = ::recv(link->server, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (::send(link->client, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
  }
  {
    std::lock_guard lock(mu_);
    // Stamps when the link ended; clientClosedAt then returns a value.
    if (clientGone || !link->closedAt) link->closedAt = Clock::now();
  }
  ::close(link->client);
  ::close(link->server);
}

}  // namespace testing_proxy
