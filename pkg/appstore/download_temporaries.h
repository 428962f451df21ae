// The temporaries of a package download, and the stale ones that a killed download left.
//
// Every temporary beside a package is named "<package>.<six letters or digits>.tmp"
// (createTemporaryBeside). A download that is killed leaves its temporaries behind; the
// next download of that package removes them. Which of them are stale is told by locks
// that the kernel drops when their holder dies (flock):
//   - Download holds an exclusive lock on its one temporary, which it also rewrites, from its
//     creation until it has removed it or renamed it into place: a locked temporary is a live
//     download's and stays, one that nobody holds is stale;
//   - ReplicateSinf holds a shared lock on the package while its own temporary, which it does
//     not lock, exists: while the package is held nothing is removed.
// On a file system without flock nothing is ever taken for stale.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "pkg/appstore/download_patch.h"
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
void removeStaleTemporaries(const std::string& target);

// Takes a shared lock on the open package at fd for as long as the descriptor stays open
// (see above), waiting up to 2 s for a cleaner to finish. Failure: "package %q stays
// locked by another program".
util::Status holdPackage(int fd, const std::string& path);

// Whether name is that of a temporary beside a file named base.
bool isTemporaryName(const std::string& name, const std::string& base);

// The complete package that a download replaces, kept under a second name,
// "<package>.previous" (a hard link), from just before the new package takes its name until
// ReplicateSinf has written the sinfs into the new one: a program killed in between leaves a
// package without sinfs at the destination and the complete one beside it. The object that
// kept it holds the kept file with an exclusive flock; one that no process holds was left by a
// killed program, and the next Download or ReplicateSinf of that package settles it: restored
// over a destination that does not hold its sinfs, removed beside one that does. Nothing is
// kept beside a destination that is no complete package. Best effort throughout: what cannot
// be examined is left as it is. Safe to use from several threads.
class EarlierPackages {
 public:
  // At the start of Download: settles the kept package of `package` that no process holds,
  // or that this object holds (its ReplicateSinf did not succeed).
  void settle(util::OperatingSystem& os, const std::string& package);
  // Right before Download renames a new package over `package`: keeps it when it is complete.
  void keep(const std::string& package);
  // After that rename failed: removes the kept name again while `package` is still that file.
  void giveUp(const std::string& package);
  // After ReplicateSinf succeeded on `package`: removes its kept package, unless another live
  // process holds it.
  void release(const std::string& package);

 private:
  // The kept package of `package`, locked: this object's, or one that no process holds.
  util::File take(const std::string& package);

  std::mutex mu_;
  std::map<std::string, util::File> held_;
};

}  // namespace appstore
