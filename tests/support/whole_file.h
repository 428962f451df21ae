// Whole files for tests that read and write files they made, through this machine's
// operating-system layer (machineOS). The program reads its files through the layer it is given, with
// util::readRegularFile and a limit of their own.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "pkg/util/operatingsystem.h"
#include "tests/support/machine_os.h"

namespace testsupport {

// The file at path read whole, whatever it is and however large.
inline util::Result<std::string> readWholeFile(const std::string& path) {
  auto f = machineOS().OpenFile(path, O_RDONLY, 0);
  if (!f) return util::fail(f.error());
  return util::readToEnd(**f);
}

// Creates the file with mode when it does not exist (an existing file keeps its mode),
// truncates it and writes data.
inline util::Status writeWholeFile(const std::string& path, std::string_view data, mode_t mode) {
  auto f = machineOS().OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!f) return util::fail(f.error());
  if (auto n = (*f)->Write(data); !n) return util::fail(n.error());
  return (*f)->Close();
}

}  // namespace testsupport
