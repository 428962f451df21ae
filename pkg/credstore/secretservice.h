// The "secret-service" backend: items in the default collection of the Secret Service
// on the session bus, found by the attributes "service" and "key".
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "pkg/credstore/credstore.h"

namespace credstore {

// True when a session bus is configured (DBUS_SESSION_BUS_ADDRESS, or the socket
// $XDG_RUNTIME_DIR/bus, both as os sees them) and the Secret Service answers on it within
// timeout. A bus is never started for the question.
bool secretServiceAvailable(const util::OperatingSystem& os,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));

std::shared_ptr<Keyring> openSecretService(std::string serviceName);

}  // namespace credstore
