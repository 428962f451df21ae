/*
 * Runs a loopback TLS server whose connections answer one HTTP request only partly, so clients can
 * be tested against stalls. start() builds the TLS context, binds a port the kernel picks and runs
 * acceptLoop on its own thread. acceptLoop records each socket in fds_ and, except in
 * SilentAfterAccept, hands it to a serve() worker thread. Each worker reads the request, sends the
 * head, then stalls, stops early or trickles the body according to options_.mode, waiting in
 * waitForStop. stop() sets stopping_ under mu_, wakes the sockets, the condition variable and the
 * wake pipe, joins every thread and only then closes the sockets.
 */
#include "tests/fakes/store/stall_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace fakes {

namespace {

// The value of Content-Length in a request head, 0 when absent.
size_t contentLength(const std::string& head) {
  // Lowercases a copy so the header name matches in any case.
  std::string lower;
  for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of "\r\ncontent-length:" (2 + 15), so parsing starts just after the colon;
  // strtoull skips the space and stops at "\r", e.g. "Content-Length: 42\r\n" gives 42.
  return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

bool writeAll(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    // Loops until every byte has gone; n <= 0 (error or closed peer) returns false.
    int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

util::Result<std::unique_ptr<StallServer>> StallServer::start(StallOptions options) {
  std::unique_ptr<StallServer> s(new StallServer(std::move(options)));
  // A client that gives up closes the connection under a write.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return util::fail(util::newError("cannot make a TLS context"));
  // Stored at once so an early return below still frees the context in the destructor.
  s->ctx_ = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, s->options_.certPath.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, s->options_.keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
    return util::fail(util::errorf("cannot load %q and %q", s->options_.certPath, s->options_.keyPath));

  s->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->listenFd_ < 0) return util::fail(util::errorf("socket: %s", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // sin_port is left 0 so the kernel picks a free port; getsockname reads it back into addr.
  if (::bind(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s->listenFd_, 16) != 0 ||
      ::getsockname(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return util::fail(util::errorf("cannot listen on 127.0.0.1: %s", std::strerror(errno)));
  s->port_ = ntohs(addr.sin_port);
  if (::pipe2(s->wakeFd_, O_CLOEXEC) != 0) return util::fail(util::errorf("pipe: %s", std::strerror(errno)));
  // The thread holds a raw pointer; the destructor's stop() joins it before the object goes away.
  s->acceptor_ = std::thread([p = s.get()] { p->acceptLoop(); });
  return s;
}

StallServer::~StallServer() {
  stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int fd : wakeFd_)
    if (fd >= 0) ::close(fd);
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

int StallServer::connections() const {
  std::lock_guard l(mu_);
  return connections_;
}

int StallServer::completed() const {
  std::lock_guard l(mu_);
  return completed_;
}

void StallServer::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard l(mu_);
    // A second call, including the destructor's, returns here once the acceptor has been joined.
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
    // Wakes workers blocked in a read or a handshake.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  if (wakeFd_[1] >= 0) {
    // One byte in the wake pipe makes acceptLoop's poll return; it is never read, so the pipe
    // stays readable.
    char c = 1;
    if (::write(wakeFd_[1], &c, 1) < 0) {
    }
  }
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard l(mu_);
    // Taken out under the lock and joined outside it, because workers lock mu_ in waitForStop and
    // when counting completions; the acceptor is already joined, so no worker can be added now.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  std::lock_guard l(mu_);
  // Sockets close only after every worker has ended, so no worker touches a descriptor number that
  // was closed and reused.
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

bool StallServer::waitForStop(std::chrono::milliseconds d) {
  std::unique_lock l(mu_);
  // The predicate ignores spurious wake-ups and returns true at once if stop() already ran.
  return stopped_.wait_for(l, d, [this] { return stopping_; });
}

void StallServer::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard l(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    fds_.push_back(fd);
    // In SilentAfterAccept the socket just stays open in fds_, unread, until stop() closes it.
    if (options_.mode != Stall::SilentAfterAccept) workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void StallServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  // Frees the SSL and shuts the socket down but leaves closing it to stop(), which closes
  // everything in fds_.
  auto finish = [&] {
    SSL_free(ssl);
    ::shutdown(fd, SHUT_RDWR);
  };
  if (SSL_accept(ssl) != 1) return finish();
  // The request: its head, then as many body bytes as it announces.
  std::string in;
  char buf[4096];
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return finish();
    in.append(buf, static_cast<size_t>(n));
    headEnd = in.find("\r\n\r\n");
  }
  // For "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", headEnd is 34 and want is 34 + 4 + 5 = 43;
  // the head passed keeps its last CRLF so the number ends at "\r".
  size_t want = headEnd + 4 + contentLength(in.substr(0, headEnd + 2));
  while (in.size() < want) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return finish();
    in.append(buf, static_cast<size_t>(n));
  }

  const auto& o = options_;
  // Content-Length always announces the full body, even in modes that never send it, so the client
  // sees a short body.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + o.contentType +
                     "\r\nContent-Length: " + std::to_string(o.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (!writeAll(ssl, head)) return finish();
  switch (o.mode) {
    case Stall::SilentAfterAccept:
    case Stall::AfterHeaders:
      waitForStop(std::chrono::hours(1));
      break;
    case Stall::InBody:
      // substr clamps the count, so a sentBeforeStall past the body's end sends the whole body; a
      // failed write skips the stall.
      if (writeAll(ssl, std::string_view(o.body).substr(0, o.sentBeforeStall))) waitForStop(std::chrono::hours(1));
      break;
    case Stall::Trickle: {
      std::string_view rest = o.body;
      bool sent = true;
      while (!rest.empty() && sent) {
        // Waits one interval before each chunk and abandons the body once stop() is called; a
        // 3-byte body with trickleChunk 1 and 100 ms takes about 300 ms.
        if (waitForStop(o.trickleInterval)) {
          sent = false;
          break;
        }
        size_t k = std::min(o.trickleChunk, rest.size());
        sent = writeAll(ssl, rest.substr(0, k));
        rest.remove_prefix(k);
      }
      if (sent) {
        // Only a body sent to its end gets a TLS close_notify and counts in completed().
        SSL_shutdown(ssl);
        std::lock_guard l(mu_);
        ++completed_;
      }
      break;
    }
  }
  finish();
}

}  // namespace fakes
