// This machine's operating-system layer, one for the whole test program: for tests that reach
// files they made and give the code under test no layer of their own.
#pragma once

#include <memory>

#include "pkg/util/operatingsystem.h"

namespace testsupport {

inline util::OperatingSystem& machineOS() {
  static const std::shared_ptr<util::OperatingSystem> os = util::NewOperatingSystem();
  return *os;
}

}  // namespace testsupport
