/*
 * Opens a TCP connection to a literal "host:port" address and wraps it in GRPCConn, whose Write
 * arms a read deadline and whose Read clears it once bytes arrive. GRPCDial parses the address
 * without any name lookup, starts a non-blocking connect and waits in poll on the socket and on a
 * stop pipe that a stop request writes. It then reads the outcome from SO_ERROR, turns on
 * TCP_NODELAY and hands the descriptor to SocketConn::adopt. Every failure comes back prefixed
 * with "dial tcp <address>: ".
 */
#include "tolvaneclient/dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvane {

IOResult GRPCConn::Write(std::span<const char> buf) {
  if (!buf.empty()) {
    // Only a non-empty write arms the deadline, and it is armed before the bytes go out. If arming
    // fails, nothing is written and 0 is returned.
    if (auto st = Conn->SetReadDeadline(Clock::now() + readTimeout); !st) return {0, st.error()};
  }
  return Conn->Write(buf);
}

IOResult GRPCConn::Read(std::span<char> buf) {
  IOResult r = Conn->Read(buf);
  if (r.err) return {0, r.err};
  // Only a read that returned bytes clears the deadline, so a zero-byte read leaves it armed.
  if (r.n > 0) {
    if (auto st = Conn->SetReadDeadline(noDeadline); !st) return {0, st.error()};
  }
  return {r.n, {}};
}

namespace {

const util::Error errCanceled = util::newError("operation was canceled");
const util::Error errBadAddress = util::newError("missing port or not a literal address");

// Splits "host:port" / "[host]:port" into its parts.
bool splitHostPort(const std::string& address, std::string& host, std::string& port) {
  if (!address.empty() && address[0] == '[') {
    size_t close = address.find(']');
    // For "[::1]:443", close is 4 and address[5] must be ':'. That gives host "::1" (substr(1, 3))
    // and port "443". "[::1]:" yields an empty port and fails at the final check.
    if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':') return false;
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    size_t colon = address.rfind(':');
    // Unbracketed text with more than one colon, such as "::1:80", is refused because find and
    // rfind disagree.
    if (colon == std::string::npos || address.find(':') != colon) return false;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  return !host.empty() && !port.empty();
}

// A pipe written by a stop request, so that a waiting connect wakes at once.
struct StopPipe {
  int fds[2] = {-1, -1};
  StopPipe() {
    // If pipe fails, both ends stay -1. signal then does nothing, and poll watches only the
    // socket.
    if (::pipe(fds) != 0) fds[0] = fds[1] = -1;
  }
  ~StopPipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void signal() const {
    char b = 1;
    if (fds[1] >= 0) [[maybe_unused]]
      ssize_t n = ::write(fds[1], &b, 1);
  }
};

}  // namespace

util::Result<std::unique_ptr<GRPCConn>> GRPCDial(std::stop_token ctx, const std::string& address) {
  auto fail = [&](const util::Error& cause) { return util::fail(util::errorf("dial tcp %s: %w", address, cause)); };
  auto sysFail = [&](const char* call, int e) {
    return fail(util::newError(util::sprintf("%s: %s", call, std::strerror(e))));
  };

  std::string host, port;
  if (!splitHostPort(address, host, port)) return fail(errBadAddress);
  addrinfo hints{};
  // With numeric-only flags, getaddrinfo looks nothing up, and a host or service name fails with
  // errBadAddress. Only the first result is used.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* ai = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &ai); rc != 0 || !ai) return fail(errBadAddress);
  sockaddr_storage target{};
  socklen_t targetLen = static_cast<socklen_t>(ai->ai_addrlen);
  std::memcpy(&target, ai->ai_addr, ai->ai_addrlen);
  int family = ai->ai_family;
  freeaddrinfo(ai);

  if (ctx.stop_requested()) return fail(errCanceled);
  int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) return sysFail("socket", errno);
  auto closeFd = [&] { ::close(fd); };
  int flags = fcntl(fd, F_GETFL);
  // Non-blocking mode makes connect return EINPROGRESS instead of blocking, so the wait below can
  // honour the time-out and stop requests.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    int e = errno;
    closeFd();
    return sysFail("fcntl", e);
  }
#ifdef SO_NOSIGPIPE
  int one = 1;
  // Where the platform has it, a write to a closed peer returns an error instead of raising
  // SIGPIPE. The result is not checked.
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif

  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), targetLen) != 0) {
    // EINTR is treated like EINPROGRESS: the connect goes on, and its end is awaited by poll.
    if (errno != EINPROGRESS && errno != EINTR) {
      int e = errno;
      closeFd();
      return sysFail("connect", e);
    }
    StopPipe stop;
    // Declared after stop, so the callback is unregistered before the pipe closes. If a stop was
    // already requested, it signals at once.
    std::stop_callback onStop(ctx, [&] { stop.signal(); });
    auto deadline = Clock::now() + dialTimeout;
    for (;;) {
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        closeFd();
        return fail(ErrDeadlineExceeded);
      }
      pollfd fds[2] = {{fd, POLLOUT, 0}, {stop.fds[0], POLLIN, 0}};
      // The time left is rounded up to whole milliseconds, so 0.3 ms left waits 1 ms instead of
      // polling with 0 in a busy loop.
      int r = ::poll(fds, stop.fds[0] >= 0 ? 2 : 1,
                     static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
      if (r < 0 && errno != EINTR) {
        int e = errno;
        closeFd();
        return sysFail("poll", e);
      }
      // Checked after every wake-up, including EINTR and a poll time-out.
      if (ctx.stop_requested()) {
        closeFd();
        return fail(errCanceled);
      }
      // Any event on the socket ends the wait, whether POLLOUT, POLLERR or POLLHUP. SO_ERROR then
      // tells success from failure.
      if (r > 0 && fds[0].revents) break;
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    // If getsockopt itself fails, its errno is reported as the connect error.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
    if (soErr != 0) {
      closeFd();
      return sysFail("connect", soErr);
    }
  }
  int noDelay = 1;
  // Small frames go out at once instead of waiting to be coalesced. A failure here is ignored.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

  auto conn = SocketConn::adopt(fd, "tcp");
  if (!conn) return fail(conn.error());
  return std::make_unique<GRPCConn>(std::move(*conn));
}

}  // namespace tolvane
