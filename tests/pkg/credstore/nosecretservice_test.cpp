// A session bus on which no Secret Service answers: the store falls through to "file".
#include <gtest/gtest.h>

#include "pkg/credstore/credstore.h"
#include "pkg/credstore/secretservice.h"
#include "tests/pkg/credstore/make_item.h"
#include "tests/pkg/credstore/session_bus.h"

namespace {

// Nothing on this bus owns the Secret Service name, so the probe answers false within its
// five-second limit even though the bus itself is reachable.
TEST(NoSecretServiceTest, FallsThroughToTheFileBackend) {
  credstoretest::SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  bus.exportAddress();
  EXPECT_FALSE(credstore::secretServiceAvailable(*util::NewOperatingSystem(), std::chrono::seconds(5)));

  // With the Secret Service unavailable, selection walks the allowed list in order and settles on
  // "file".
  auto chosen = credstore::selectBackend(*util::NewOperatingSystem(),
                                         credstoretest::allowing({"keychain", "secret-service", "file"}));
  ASSERT_TRUE(chosen) << chosen.error().text();
  EXPECT_EQ(*chosen, "file");
  // With "file" not allowed nothing remains, and the error names each backend tried, here just the
  // one.
  auto none = credstore::selectBackend(*util::NewOperatingSystem(), credstoretest::allowing({"secret-service"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no allowed credentials store backend is available (tried secret-service)");
}

}  // namespace
