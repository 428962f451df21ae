/*
 * Gives a connected socket blocking reads and writes with deadlines, built from non-blocking
 * syscalls and poll. Each direction keeps its own deadline, stored as steady-clock ticks in an
 * atomic, and its own self-pipe. A deadline setter or Close first stores its new state and then
 * writes a byte to the pipe. That wakes the waiter in poll, which re-reads closed_ and the
 * deadline and then either fails or polls again with the new timeout. Objects are made only
 * through adopt, which creates the descriptors that the constructor and destructor rely on.
 */
#include "tolvaneclient/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pkg/util/operatingsystem.h"

namespace tolvane {

const util::Error ErrDeadlineExceeded = util::newError("i/o timeout");
const util::Error ErrClosed = util::newError("use of closed network connection");
const util::Error ErrEOF = util::newError("EOF");

namespace {

// A tick count of 0 is the zero time point, noDeadline, which waitReady treats as waiting without
// limit.
int64_t ticks(Deadline t) { return t.time_since_epoch().count(); }
Deadline fromTicks(int64_t v) { return Deadline(Clock::duration(v)); }

bool setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

#ifdef MSG_NOSIGNAL
// Where the platform defines MSG_NOSIGNAL, a send to a closed peer returns EPIPE instead of
// raising SIGPIPE.
constexpr int sendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int sendFlags = MSG_DONTWAIT;
#endif

}  // namespace

// For Unix sockets the name length comes from len, because abstract names start with a NUL and
// need not end with one. For example, "\0foo" with a path length of 4 gives "@foo", while a path
// length of 0 gives "@".
std::string socketAddressText(const void* sa, size_t len) {
  auto* base = static_cast<const sockaddr*>(sa);
  char host[INET6_ADDRSTRLEN] = {};
  if (base->sa_family == AF_INET) {
    auto* in = static_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return util::sprintf("%s:%d", host, ntohs(in->sin_port));
  }
  if (base->sa_family == AF_INET6) {
    auto* in = static_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    return util::sprintf("[%s]:%d", host, ntohs(in->sin6_port));
  }
  if (base->sa_family == AF_UNIX) {
    auto* un = static_cast<const sockaddr_un*>(sa);
    size_t pathLen = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
    if (pathLen == 0) return "@";
    if (un->sun_path[0] == '\0') return "@" + std::string(un->sun_path + 1, pathLen - 1);
    return std::string(un->sun_path, strnlen(un->sun_path, pathLen));
  }
  return "?";
}

void SocketConn::Wake::signal() const {
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(wr, &b, 1);  // a full pipe is already signalled
}

// The pipe is non-blocking, so read stops with -1 once it is empty. Draining the pipe keeps old
// signals from waking the next poll at once.
void SocketConn::Wake::drain() const {
  char buf[64];
  while (::read(rd, buf, sizeof buf) > 0) {
  }
}

util::Result<std::unique_ptr<SocketConn>> SocketConn::adopt(int fd, std::string network) {
  // The pipe ends start at -1, so cleanup closes only the ends that were already created. fd is
  // closed on every failure.
  Wake wakes[2];
  auto cleanup = [&] {
    ::close(fd);
    for (auto& w : wakes) {
      if (w.rd >= 0) ::close(w.rd);
      if (w.wr >= 0) ::close(w.wr);
    }
  };
  if (!setNonBlocking(fd)) {
    int e = errno;
    cleanup();
    return util::fail(util::pathError("fcntl", "", e));
  }
  for (auto& w : wakes) {
    int p[2];
    if (::pipe(p) != 0) {
      int e = errno;
      cleanup();
      return util::fail(util::pathError("pipe", "", e));
    }
    w.rd = p[0];
    w.wr = p[1];
    if (!setNonBlocking(w.rd) || !setNonBlocking(w.wr)) {
      int e = errno;
      cleanup();
      return util::fail(util::pathError("fcntl", "", e));
    }
  }
  // On success the object owns fd and all four pipe ends, and its destructor closes them.
  return std::unique_ptr<SocketConn>(new SocketConn(fd, std::move(network), wakes[0], wakes[1]));
}

SocketConn::SocketConn(int fd, std::string network, Wake forRead, Wake forWrite)
    : fd_(fd), network_(std::move(network)), readWake_(forRead), writeWake_(forWrite) {
  // The addresses are read once. If getsockname or getpeername fails, its text stays empty.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) local_ = socketAddressText(&ss, len);
  len = sizeof ss;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) remote_ = socketAddressText(&ss, len);
}

SocketConn::~SocketConn() {
  ::close(fd_);
  for (const Wake* w : {&readWake_, &writeWake_}) {
    ::close(w->rd);
    ::close(w->wr);
  }
}

util::Error SocketConn::opError(const char* op, util::Error cause) const {
  return util::errorf("%s %s %s->%s: %w", op, network_, local_, remote_, cause);
}

// Waits until the socket is ready for events, the deadline passes or the connection closes.
util::Status SocketConn::waitReady(short events, const std::atomic<int64_t>& deadline, const Wake& wake,
                                   const char* op) const {
  for (;;) {
    // Checking closed_ on every pass lets a wake from Close end the wait.
    if (closed_.load()) return util::fail(opError(op, ErrClosed));
    int timeoutMs = -1;
    if (int64_t dl = deadline.load()) {
      auto left = fromTicks(dl) - Clock::now();
      if (left <= Clock::duration::zero()) return util::fail(opError(op, ErrDeadlineExceeded));
      // Rounding up keeps poll from returning just short of the deadline and spinning. For
      // example, 0.3 ms left becomes 1 ms. A deadline that has already passed fails here, even if
      // the socket is ready.
      timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    pollfd fds[2] = {{fd_, events, 0}, {wake.rd, POLLIN, 0}};
    int r = ::poll(fds, 2, timeoutMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      return util::fail(opError(op, util::pathError("poll", "", errno)));
    }
    // If only the pipe fired, the loop goes round again to re-check closed_ and the deadline.
    if (fds[1].revents) wake.drain();
    // Any revents counts as ready, POLLERR and POLLHUP included. The recv or send that follows
    // reports the real condition.
    if (fds[0].revents) return {};
  }
}

IOResult SocketConn::Read(std::span<char> buf) {
  // An empty buffer returns at once without waiting, with an error only after Close.
  if (buf.empty()) {
    if (closed_.load()) return {0, opError("read", ErrClosed)};
    return {};
  }
  for (;;) {
    if (auto st = waitReady(POLLIN, readDeadline_, readWake_, "read"); !st) return {0, st.error()};
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) return {static_cast<size_t>(n), {}};
    // After Close, shutdown makes recv return 0, so it is reported as ErrClosed and not as the
    // peer's EOF. ErrEOF is returned unwrapped.
    if (n == 0) {
      if (closed_.load()) return {0, opError("read", ErrClosed)};
      return {0, ErrEOF};
    }
    // EAGAIN after a ready poll just goes back to waiting.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    int e = errno;
    if (closed_.load()) return {0, opError("read", ErrClosed)};
    return {0, opError("read", util::pathError("recv", "", e))};
  }
}

// Write tries send first and waits only when the socket buffer is full. done carries the bytes
// already sent into every result, and an empty buf returns {0, {}} unless the connection is
// closed.
IOResult SocketConn::Write(std::span<const char> buf) {
  size_t done = 0;
  if (closed_.load()) return {0, opError("write", ErrClosed)};
  while (done < buf.size()) {
    ssize_t n = ::send(fd_, buf.data() + done, buf.size() - done, sendFlags);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      int e = errno;
      if (closed_.load()) return {done, opError("write", ErrClosed)};
      return {done, opError("write", util::pathError("send", "", e))};
    }
    if (auto st = waitReady(POLLOUT, writeDeadline_, writeWake_, "write"); !st) return {done, st.error()};
  }
  return {done, {}};
}

util::Status SocketConn::Close() {
  // exchange lets only one Close succeed, even when two race. shutdown, not close, leaves fd_
  // valid for waiters until the destructor runs, and both pipes are signalled so both waiters
  // wake.
  if (closed_.exchange(true)) return util::fail(opError("close", ErrClosed));
  ::shutdown(fd_, SHUT_RDWR);
  readWake_.signal();
  writeWake_.signal();
  return {};
}

util::Status SocketConn::SetReadDeadline(Deadline t) {
  if (closed_.load()) return util::fail(opError("set", ErrClosed));
  // The deadline is stored before the signal, so a woken waiter reads the new value.
  readDeadline_.store(ticks(t));
  readWake_.signal();
  return {};
}

util::Status SocketConn::SetWriteDeadline(Deadline t) {
  if (closed_.load()) return util::fail(opError("set", ErrClosed));
  writeDeadline_.store(ticks(t));
  writeWake_.signal();
  return {};
}

util::Status SocketConn::SetDeadline(Deadline t) {
  // If the read setter fails because the connection is closed, the write deadline is left
  // unchanged.
  if (auto st = SetReadDeadline(t); !st) return st;
  return SetWriteDeadline(t);
}

// A stored 0 maps back to noDeadline.
Deadline SocketConn::readDeadline() const { return fromTicks(readDeadline_.load()); }
Deadline SocketConn::writeDeadline() const { return fromTicks(writeDeadline_.load()); }

}  // namespace tolvane
