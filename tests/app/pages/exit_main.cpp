// The tests' main: leaves with _Exit, as the application does. The job worker waits on the job
// queue forever, and destroying the queue's condition variable under it at a normal return
// would wait for that waiter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  // _Exit skips the leak check that a normal exit runs.
  if (__lsan_do_recoverable_leak_check() != 0 && rc == 0) rc = 1;
#endif
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}
