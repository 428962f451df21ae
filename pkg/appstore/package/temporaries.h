// The temporaries of a package download, and the stale ones that a killed download left.
//
// Every temporary beside a package is named "<package>.<six letters or digits>.tmp"
// (createTemporaryBeside, util::isTemporaryName). A download that is killed leaves its temporaries behind; the
// next download of that package removes them. Which of them are stale is told by locks
// that the kernel drops when their holder dies (flock):
//   - Download holds an exclusive lock on its one temporary, which it also rewrites, from its
//     creation until it has removed it or renamed it into place: a locked temporary is a live
//     download's and stays, one that nobody holds is stale;
//   - ReplicateSinf holds a shared lock on the package while its own temporary, which it does
//     not lock, exists: while the package is held nothing is removed.
// On a file system without flock nothing is ever taken for stale.
#pragma once

#include <string>

#include "pkg/appstore/package/rewrite.h"
#include "pkg/util/durable_file.h"
#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace appstore {

// A temporary beside target (createTemporaryBeside) that this process holds locked, through
// a descriptor of its own (a flock lasts until that closes). The temporary, unless kept, is
// removed before the lock is let go.
struct HeldTemporary {
  util::File lock;
  util::DurableFile temporary;
};

// Creates a temporary beside target and locks it. A cleaner of another download may take
// a new temporary in the moment before it is locked: such a one is given up and another
// made. Failure: the open error.
util::Result<HeldTemporary> createHeldTemporaryBeside(util::OperatingSystem& os, const std::string& target);

// Removes the stale temporaries of target, the path of a package: regular files beside it
// with the temporaries' names that no process holds locked, unless target itself is locked.
// Links are neither followed nor removed. Best effort: what cannot be examined stays.
void removeStaleTemporaries(util::OperatingSystem& os, const std::string& target);

// Takes a shared lock on the open package at path for as long as it stays open (see above),
// waiting up to 2 s for a cleaner to finish. Failure: "package %q stays locked by another
// program".
util::Status holdPackage(util::OperatingSystem& os, const util::File& package, const std::string& path);

}  // namespace appstore
