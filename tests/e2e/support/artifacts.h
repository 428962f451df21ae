// What a test keeps for people to look at: <build>/e2e-artifacts/<Suite.Test>/ with a PNG
// of every page it saw and the outputs of the programs it ran. The folder is emptied when
// the test starts and kept after it ends; the test prints where it is.
#pragma once

#include <string>

#include "tests/e2e/support/image.h"

namespace e2e {

class Artifacts {
 public:
  Artifacts();  // named after the running gtest test
  ~Artifacts();

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Saves the image as <name>.png; false when it cannot be written.
  bool keep(const std::string& name, const Image& image) const;

 private:
  std::string dir_;
};

}  // namespace e2e
