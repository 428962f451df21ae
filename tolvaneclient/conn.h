// Stream connections with read and write deadlines, the transport under the backend channel.
//
// A deadline is a point on the steady clock; the zero time point means "no deadline". A
// Read or Write that is blocked when its deadline passes fails with an error that wraps
// ErrDeadlineExceeded ("i/o timeout"), and so does every later one until the deadline is
// moved. Deadlines may be changed from any thread while a Read or Write waits: the waiting
// call notices at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "pkg/util/error.h"

namespace tolvane {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline noDeadline{};

extern const util::Error ErrDeadlineExceeded;  // "i/o timeout"
extern const util::Error ErrClosed;            // "use of closed network connection"
extern const util::Error ErrEOF;               // "EOF": the peer closed its side

// The count of bytes moved and the error that stopped the operation (absent on success).
struct IOResult {
  size_t n = 0;
  util::Error err;
};

// A bidirectional byte stream. One Read and one Write may run at the same time, from
// different threads; Close and the deadline setters may be called from any thread.
class Conn {
 public:
  virtual ~Conn() = default;
  // Reads at least one byte into buf, or fails (ErrEOF at the end of the stream).
  virtual IOResult Read(std::span<char> buf) = 0;
  // Writes all of buf, or fails with the count written so far.
  virtual IOResult Write(std::span<const char> buf) = 0;
  // Ends the connection; blocked calls return ErrClosed. Closing twice fails with ErrClosed.
  virtual util::Status Close() = 0;
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  virtual util::Status SetDeadline(Deadline t) = 0;
  virtual util::Status SetReadDeadline(Deadline t) = 0;
  virtual util::Status SetWriteDeadline(Deadline t) = 0;
};

// A Conn over a connected stream socket (TCP or Unix) that it owns.
class SocketConn final : public Conn {
 public:
  // Takes ownership of fd (closed also on failure). network names the kind in error texts
  // ("tcp", "unix").
  static util::Result<std::unique_ptr<SocketConn>> adopt(int fd, std::string network);
  ~SocketConn() override;
  SocketConn(const SocketConn&) = delete;
  SocketConn& operator=(const SocketConn&) = delete;

  IOResult Read(std::span<char> buf) override;
  IOResult Write(std::span<const char> buf) override;
  util::Status Close() override;
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return remote_; }
  util::Status SetDeadline(Deadline t) override;
  util::Status SetReadDeadline(Deadline t) override;
  util::Status SetWriteDeadline(Deadline t) override;

  // The deadlines as they stand (noDeadline when none is set).
  Deadline readDeadline() const;
  Deadline writeDeadline() const;

 private:
  // A self-pipe that wakes one kind of waiter (reader or writer) when its deadline changes
  // or the connection closes.
  struct Wake {
    int rd = -1, wr = -1;
    void signal() const;
    void drain() const;
  };

  SocketConn(int fd, std::string network, Wake forRead, Wake forWrite);
  util::Error opError(const char* op, util::Error cause) const;
  util::Status waitReady(short events, const std::atomic<int64_t>& deadline, const Wake& wake, const char* op) const;

  int fd_;
  std::string network_, local_, remote_;
  Wake readWake_, writeWake_;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> readDeadline_{0}, writeDeadline_{0};  // steady-clock ticks; 0 = none
};

// The text of a socket address: "a.b.c.d:port", "[v6]:port", a Unix path or "@name" for an
// abstract Unix name.
std::string socketAddressText(const void* sockaddr, size_t len);

}  // namespace tolvane
