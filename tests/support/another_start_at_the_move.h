// A test layer for the moves aside of two starts at once (util::moveAsideUnreadable).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/forwarding_os.h"
#include "tests/support/odd_files.h"

namespace testsupport {

// The layer of a start while another start acts in its midst: `other` runs once, just before
// the first call that names `aside` (the first step of a move aside of `path`), through the
// machine's own layer. The type of everything that a rename takes away from `path` is kept.
struct AnotherStartAtTheMove : ForwardingOS {
  std::string path, aside;
  std::function<void()> other;
  std::vector<mode_t> movedFromPath;

  util::Result<std::shared_ptr<util::File>> OpenFile(const std::string& p, int flags, mode_t mode) override {
    at(p);
    return real->OpenFile(p, flags, mode);
  }
  util::Status Rename(const std::string& from, const std::string& to) override {
    at(to);
    return kept(from, to, real->Rename(from, to));
  }
  util::Status RenameNoReplace(const std::string& from, const std::string& to) override {
    at(to);
    return kept(from, to, real->RenameNoReplace(from, to));
  }

 private:
  void at(const std::string& p) {
    if (p == aside && other) std::exchange(other, nullptr)();
  }
  util::Status kept(const std::string& from, const std::string& to, util::Status st) {
    if (st && from == path) movedFromPath.push_back(fileTypeAt(to));
    return st;
  }
};

}  // namespace testsupport
