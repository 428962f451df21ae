// Start-up: the dependencies, the configuration directory, the credentials store's
// passphrase hand-over, and the standard-logger line for start-up failures.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/dependencies.h"
#include "pkg/util/error.h"

namespace app {

// "<home>/.wendlecrest" (".wendlecrest" when home is empty).
std::string configDirectory(const std::string& home);

// Creates the configuration directory (mode 0700) when no directory (or link to one) is
// there; what stands at its name instead (a file, a FIFO, a link to nothing) is moved aside
// first (util::moveAsideUnreadable), so that a start never stops at it. A directory that another
// start made there meanwhile is never moved.
util::Status createConfigDirectory(util::OperatingSystem& os, const util::Machine& machine);

// The cookie jar of the App Store client, on the file "cookies" in the configuration
// directory. What cannot serve as the cookie file (not a regular file, not openable, longer
// than the jar reads, not one) or as its lock file is moved aside (util::moveAsideUnreadable) and
// the jar starts as if it were absent: each round moves one aside, the lock file's first. Any
// other failure, or one to move it, stops the start.
util::Result<std::shared_ptr<http::CookieJar>> newCookieJar(const std::shared_ptr<util::OperatingSystem>& os,
                                                            const util::Machine& machine);

// Logger, the operating system given (the one that start-up made), machine, the
// configuration directory, cookie jar, credentials store and keychain, store client; last the
// download directory's name. The first failure, unchanged.
util::Result<Dependencies> newDependencies(std::shared_ptr<util::OperatingSystem> os);

// The passphrase of the credentials store's "file" backend. The Apple login job sets it
// before calling Login; the store's callback returns it, or an error while none is set.
class PassphraseHolder {
 public:
  void set(std::string passphrase);
  void clear();
  util::Result<std::string> get() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> passphrase_;
};

PassphraseHolder& keychainPassphrase();

// The text of the callback's error while no passphrase is set.
extern const char* const kPassphraseRequired;

// One line of the standard logger: "YYYY/MM/DD HH:MM:SS text\n" in local time.
std::string standardLogLine(const std::string& text);
// Writes it on standard error.
void logToStderr(const std::string& text);

}  // namespace app
