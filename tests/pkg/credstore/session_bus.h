// A private D-Bus session bus, and a Secret Service daemon on it, for one test process.
//
// The bus runs from its own configuration (no service activation), in a temporary
// directory; the keyring daemon keeps its files there too and is unlocked with a
// password on its standard input. Both are stopped and reaped by the destructors.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace credstoretest {

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Empty when the bus could not be started; error() says why.
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_.path(); }
  // Sets DBUS_SESSION_BUS_ADDRESS of this process to the bus.
  void exportAddress() const;

 private:
  testsupport::TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
  std::string error_;
};

class KeyringDaemon {
 public:
  // Starts the daemon's secrets component on bus and waits until it answers.
  explicit KeyringDaemon(const SessionBus& bus);
  ~KeyringDaemon();
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  bool running() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace credstoretest
