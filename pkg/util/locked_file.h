// Locks on files that a path names, for holders that must know that the path still names
// the file they locked: a holder may remove or replace the file while it holds the lock, and
// a waiter that then gets the lock holds it on a file that the path no longer names.
#pragma once

#include <string>

#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace util {

// How a try at the lock on an open file came out.
enum class NamedLock {
  Held,  // locked, and the path still names the file
  Busy,  // another holds a lock that excludes this one, and the path still names the file
  Gone,  // the path no longer names the file (removed or replaced), locked or not
};

// Takes mode's lock on f (OperatingSystem::TryLock) without waiting, then tells whether path
// still names f (a symbolic link at path is not followed). Failure: the lock's error when it
// is another than EWOULDBLOCK (a file system without such locks, for one).
Result<NamedLock> lockNamed(OperatingSystem& os, const File& f, const std::string& path, LockMode mode);

}  // namespace util
