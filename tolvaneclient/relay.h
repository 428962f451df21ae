// The dialer of the backend channel, as the transport sees it.
//
// The gRPC transport cannot take a connector of ours, so the channel connects to a local
// endpoint that this relay owns. For each connection that the channel opens there, the relay
// dials the backend's endpoints in order with GRPCDial (5-second connect time-out; the next
// endpoint when one fails) and pumps the bytes both ways through the GRPCConn, whose read
// deadline then watches the backend's raw TCP bytes. TLS runs end to end between the channel
// and the backend; the relay sees only ciphertext. When either side ends, both are closed, so
// the channel notices a dropped backend connection at once and makes a new one.
//
// The local endpoint is reachable by this user only: an abstract Unix socket whose peers'
// user identity is checked (Linux), or a Unix socket in a new 0700 folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/util/error.h"

namespace tolvane {

enum class RelayEndpoint {
  Abstract,   // abstract Unix name; every peer's user is checked (Linux only)
  Directory,  // Unix socket in a fresh 0700 folder, removed when the relay stops
#ifdef __linux__
  Default = Abstract,
#else
  Default = Directory,
#endif
};

class Relay {
 public:
  // Starts listening and the accept thread; the endpoints are dialed only when the channel
  // connects.
  static util::Result<std::shared_ptr<Relay>> start(std::vector<std::string> endpoints,
                                                    RelayEndpoint kind = RelayEndpoint::Default);
  // Stops accepting, closes every relayed connection and joins every thread.
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // The gRPC target of the local endpoint: "unix-abstract:<name>" or "unix:<path>".
  const std::string& target() const;
  // The socket path (Directory) or the abstract name without its leading zero byte.
  const std::string& localName() const;
  const std::vector<std::string>& endpoints() const;

  struct State;

 private:
  explicit Relay(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tolvane
