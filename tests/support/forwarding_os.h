// An operating-system layer that passes every call to this machine's: the base of the test
// layers that change a few calls and leave the rest as they are.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/util/operatingsystem.h"

namespace testsupport {

// Each call goes unchanged to `real`, a layer of this machine that each object makes for itself
// when it is built. A test layer overrides only the calls it watches or answers, and hands the
// rest on through `real` itself, as AnotherStartAtTheMove does before and after its own step. A
// call made through `real` reaches the machine directly and skips every override of the layer.
class ForwardingOS : public util::OperatingSystem {
 public:
  std::string Getenv(const std::string& name) const override { return real->Getenv(name); }
  util::Result<std::string> Getwd() const override { return real->Getwd(); }
  bool IsNotExist(const util::Error& err) const override { return real->IsNotExist(err); }
  util::Status MkdirAll(const std::string& path, mode_t mode) override { return real->MkdirAll(path, mode); }
  util::Result<std::shared_ptr<util::File>> OpenFile(const std::string& path, int flags, mode_t mode) override {
    return real->OpenFile(path, flags, mode);
  }
  util::Status Remove(const std::string& path) override { return real->Remove(path); }
  // Rename and RenameNoReplace forward on their own, so a layer that watches renames has to
  // override both.
  util::Status Rename(const std::string& from, const std::string& to) override { return real->Rename(from, to); }
  util::Status RenameNoReplace(const std::string& from, const std::string& to) override {
    return real->RenameNoReplace(from, to);
  }
  util::Result<util::FileInfo> Stat(const std::string& path) const override { return real->Stat(path); }
  util::Status Chmod(const std::string& path, mode_t mode) override { return real->Chmod(path, mode); }
  util::Result<util::FileInfo> Lstat(const std::string& path) const override { return real->Lstat(path); }
  util::Result<std::vector<std::string>> ReadDir(const std::string& path) const override { return real->ReadDir(path); }
  util::Status TryLock(const util::File& f, util::LockMode mode) override { return real->TryLock(f, mode); }

  // Const, so no layer can point it elsewhere. Copies of a layer share this one machine layer.
  const std::shared_ptr<util::OperatingSystem> real = util::NewOperatingSystem();
};

}  // namespace testsupport
