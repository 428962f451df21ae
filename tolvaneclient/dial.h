// The backend channel's dialer: TCP connections whose read deadline bounds the peer's silence.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "tolvaneclient/conn.h"

namespace tolvane {

// Time allowed for a TCP connect, and for the peer's first bytes after any write.
inline constexpr std::chrono::seconds dialTimeout{5};
inline constexpr std::chrono::seconds readTimeout{5};

// A connection whose Write arms the read deadline (now + 5 s) and whose Read with data
// clears it: after the client writes anything the peer must answer within 5 seconds, while
// a connection on which the client writes nothing may stay silent without limit. Every
// other operation goes straight to Conn. No lock of its own: Read and Write run at the same
// time from different threads and both set the deadline on Conn, the later setting winning.
class GRPCConn final : public tolvane::Conn {
 public:
  explicit GRPCConn(std::unique_ptr<tolvane::Conn> conn) : Conn(std::move(conn)) {}

  IOResult Read(std::span<char> buf) override;
  IOResult Write(std::span<const char> buf) override;
  util::Status Close() override { return Conn->Close(); }
  std::string LocalAddr() const override { return Conn->LocalAddr(); }
  std::string RemoteAddr() const override { return Conn->RemoteAddr(); }
  util::Status SetDeadline(Deadline t) override { return Conn->SetDeadline(t); }
  util::Status SetReadDeadline(Deadline t) override { return Conn->SetReadDeadline(t); }
  util::Status SetWriteDeadline(Deadline t) override { return Conn->SetWriteDeadline(t); }

  std::unique_ptr<tolvane::Conn> Conn;  // the TCP connection it wraps
};

// Dials address ("a.b.c.d:port" or "[v6]:port"; literal addresses only, nothing is looked
// up) over TCP with a 5-second connect time-out. A stop request on ctx cancels the dial.
// The dial error comes back unchanged, e.g. "dial tcp 127.0.0.1:1: connect: Connection refused".
util::Result<std::unique_ptr<GRPCConn>> GRPCDial(std::stop_token ctx, const std::string& address);

}  // namespace tolvane
