// The temporaries of a package download, and the stale ones that a killed download left.
//
// Every temporary beside a package is named "<package>.<six letters or digits>.tmp"
// (createTemporaryBeside). A download that is killed leaves its temporaries behind; the
// next download of that package removes them. Which of them are stale is told by locks
// that the kernel drops when their holder dies (flock):
//   - Download holds an exclusive lock on its own temporary from its creation until it has
//     removed it or renamed it into place; while any temporary of the package is locked, a
//     download of it is live and nothing is removed (a rule from when the download's rewrite
//     had an unlocked temporary of its own; it stays as a margin);
//   - ReplicateSinf holds a shared lock on the package while its own temporary exists.
// On a file system without flock nothing is ever taken for stale.
#pragma once

#include <string>

#include "pkg/appstore/download_patch.h"
#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace appstore {

// An open descriptor, closed when destroyed; a flock taken through it is let go then.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { release(); }

  int fd() const { return fd_; }
  void release();

 private:
  int fd_ = -1;
};

// A temporary beside target (createTemporaryBeside) that this process holds locked. The
// temporary, unless kept, is removed before the lock is let go.
struct HeldTemporary {
  Descriptor lock;
  util::DurableFile temporary;
};

// Creates a temporary beside target and locks it. A cleaner of another download may take
// a new temporary in the moment before it is locked: such a one is given up and another
// made. Failure: the open error.
util::Result<HeldTemporary> createHeldTemporaryBeside(util::OperatingSystem& os, const std::string& target);

// Removes the stale temporaries of target, the path of a package: regular files beside it
// with the temporaries' names, none locked, while target itself is not locked either.
// Links are neither followed nor removed. Best effort: what cannot be examined stays.
void removeStaleTemporaries(const std::string& target);

// Takes a shared lock on the open package at fd for as long as the descriptor stays open
// (see above), waiting up to 2 s for a cleaner to finish. Failure: "package %q stays
// locked by another program".
util::Status holdPackage(int fd, const std::string& path);

// Whether name is that of a temporary beside a file named base.
bool isTemporaryName(const std::string& name, const std::string& base);

}  // namespace appstore
