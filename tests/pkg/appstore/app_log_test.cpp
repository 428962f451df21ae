/*
 * Checks that appLogObject logs an app as one object of five keys in fixed order, with "bundleID"
 * spelled with a capital D, quotes escaped and the id exact.
 */
#include "pkg/appstore/app_log.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/pkg/log/recording_sink.h"

namespace appstore {
namespace {

TEST(AppLogTest, WritesFiveFieldsInOrderWithCapitalD) {
  auto sink = std::make_shared<wlogtest::RecordingSink>();
  auto logger = wlog::NewLogger(false, sink);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the expected text shows the id is
  // written as an integer.
  App app{.ID = 9007199254740993, .BundleID = "com.example.app", .Name = "Ex \"A\"", .Version = "1.2", .Price = 0.99};
  ASSERT_TRUE(logger->Log().Object("app", appLogObject(app)).Msg("picked"));
  const std::string line = sink->all();
  const auto at = line.find("\"app\":{");
  ASSERT_NE(at, std::string::npos) << line;
  EXPECT_EQ(
      line.substr(at, line.find('}', at) - at + 1),
      R"("app":{"id":9007199254740993,"bundleID":"com.example.app","name":"Ex \"A\"","version":"1.2","price":0.99})");
}

}  // namespace
}  // namespace appstore
