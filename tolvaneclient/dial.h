// The backend channel's dialer: TCP connections whose read deadline bounds the peer's silence.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "tolvaneclient/conn.h"

namespace tolvane {

// Time allowed for a TCP connect, and for the peer's first bytes after any write.
//
// The read time-out is longer than the channel's keepalive interval plus its ping time-out
// (10 s + 5 s): while a call is active the transport sends a keepalive ping every 10 s, and a
// live peer's acknowledgement clears the deadline, so a slow handler keeps its connection. A
// peer that has frozen is dropped by the keepalive 5 s after an unanswered ping (at most 15 s
// after the write), or by this deadline 16 s after the write where no ping runs (the TLS
// handshake). With 5 s here, every call whose handler took longer than 5 s lost its
// connection, failed UNAVAILABLE and was sent again.
inline constexpr std::chrono::seconds dialTimeout{5};
inline constexpr std::chrono::seconds readTimeout{16};

// A connection whose Write arms the read deadline (now + readTimeout) and whose Read with data
// clears it: after the client writes anything the peer must answer within that time, while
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
