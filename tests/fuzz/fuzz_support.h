// Small pieces the fuzz targets share: a check that stops the run with a message, and one
// scratch directory per fuzzing process for the targets that go through files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace fuzz {

// A broken promise of the code under test: libFuzzer keeps the input as a crash.
inline void check(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline std::string_view bytes(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The process's scratch directory (under $TMPDIR; tests/fuzz/run points it at /dev/shm),
// removed when the run ends normally.
inline const testsupport::TempDir& scratch() {
  static testsupport::TempDir dir;
  return dir;
}

}  // namespace fuzz
