// Every fsync(2) of the test program, recorded as it happens, for tests of durable writes.
//
// A program that links the testsync library calls this fsync in place of the C library's; it
// notes what the descriptor names and then syncs through the C library's own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

struct SyncedFile {
  std::string path;  // what the descriptor named when it was synced
  bool directory = false;
  bool closeOnExec = false;
};

// The syncs since the last call, oldest first; the record starts again empty.
std::vector<SyncedFile> takeSyncs();

// Whether syncs show a durable replacement of target: a new file beside it (not target
// itself), open close-on-exec, synced, and after it target's folder synced.
::testing::AssertionResult replacedDurably(const std::vector<SyncedFile>& syncs, const std::string& target);

}  // namespace testsupport
