// An operating-system layer that shows other files at some paths: what a reader finds at such
// a path (through Stat, Lstat or OpenFile) is the file given for it, for tests of readers of
// files that the test cannot put in place (the system's) or must not (the program's own).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tests/support/forwarding_os.h"

namespace testsupport {

class ShownFilesOS : public ForwardingOS {
 public:
  // path shown, the file shown there
  std::map<std::string, std::string> shown;

  util::Result<util::FileInfo> Stat(const std::string& p) const override { return real->Stat(at(p)); }
  util::Result<util::FileInfo> Lstat(const std::string& p) const override { return real->Lstat(at(p)); }
  util::Result<std::shared_ptr<util::File>> OpenFile(const std::string& p, int flags, mode_t mode) override {
    return real->OpenFile(at(p), flags, mode);
  }

 private:
  std::string at(const std::string& p) const {
    auto it = shown.find(p);
    return it == shown.end() ? p : it->second;
  }
};

}  // namespace testsupport
