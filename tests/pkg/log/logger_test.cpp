/*
 * Checks the JSON logger that wlog::NewLogger builds. Log, Error and Verbose start events at info,
 * error and debug level, fields are added by chained calls, and Msg or Send writes the event as
 * one JSON line. A Writer sink receives the level with each line. Verbose mode turns on debug
 * events and error stacks, and a failing sink makes Msg return its error. Disabled events accept
 * every call and write nothing.
 */
#include "pkg/log/logger.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/pkg/log/recording_sink.h"

namespace {

using nlohmann::ordered_json;
using wlog::Level;
using wlogtest::RecordingSink;
using wlogtest::RecordingWriter;

// Every write must be one JSON object ending in exactly one line break.
std::vector<ordered_json> lines(const std::vector<std::string>& writes) {
  // Checks that each write is one line whose only line break is at the end, then parses it with
  // key order kept so object field order can be compared.
  std::vector<ordered_json> out;
  for (const std::string& w : writes) {
    EXPECT_FALSE(w.empty());
    EXPECT_EQ(w.back(), '\n');
    EXPECT_EQ(w.find('\n'), w.size() - 1) << w;
    out.push_back(ordered_json::parse(w));
  }
  return out;
}

TEST(LoggerTest, WritesOneJsonLinePerEventWithLevelTimeAndMessage) {
  auto sink = std::make_shared<RecordingSink>();
  auto logger = wlog::NewLogger(false, sink);
  ASSERT_TRUE(logger->Log()
                  .Str("bundleID", "com.example")
                  .Int64("count", -3)
                  .Uint64("size", 18446744073709551615u)
                  .Float64("price", 0.99)
                  .Bool("free", false)
                  .Msg("found"));
  auto got = lines(sink->writes);
  ASSERT_EQ(got.size(), 1u);
  const auto& e = got[0];
  EXPECT_EQ(e["level"], "info");
  EXPECT_EQ(e["message"], "found");
  EXPECT_EQ(e["bundleID"], "com.example");
  EXPECT_EQ(e["count"], -3);
  // The largest uint64 value, 18446744073709551615, must come back exact, not rounded.
  EXPECT_EQ(e["size"].get<uint64_t>(), 18446744073709551615u);
  EXPECT_DOUBLE_EQ(e["price"].get<double>(), 0.99);
  EXPECT_EQ(e["free"], false);
  ASSERT_TRUE(e["time"].is_string());
  // The time must be whole seconds in ISO 8601 form, ending in Z or a ±hh:mm offset.
  EXPECT_TRUE(
      std::regex_match(e["time"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << e["time"];
}

TEST(LoggerTest, LevelsOfTheThreeEvents) {
  struct Case {
    bool verbose;
    const char* which;
    bool writes;
    Level level;
  };
  for (const Case& c : std::vector<Case>{
           {false, "Log", true, Level::Info},
           {false, "Error", true, Level::Error},
           {false, "Verbose", false, Level::Disabled},
           {true, "Verbose", true, Level::Debug},
           {true, "Log", true, Level::Info},
           {true, "Error", true, Level::Error},
       }) {
    auto rec = std::make_shared<RecordingWriter>();
    auto logger = wlog::NewLogger(c.verbose, rec);
    std::string which = c.which;
    // On a non-verbose logger Verbose gives a disabled event that is expected as Level::Disabled
    // with no write. Log and Error write at the same level whatever the verbose flag is.
    wlog::Event ev = which == "Log" ? logger->Log() : which == "Error" ? logger->Error() : logger->Verbose();
    EXPECT_EQ(ev.enabled(), c.writes) << which << " verbose=" << c.verbose;
    ASSERT_TRUE(ev.Str("k", "v").Msg("m"));
    ASSERT_EQ(rec->levelled.size(), c.writes ? 1u : 0u) << which << " verbose=" << c.verbose;
    EXPECT_TRUE(rec->plain.empty()) << "a Writer gets WriteLevel";
    if (c.writes) {
      EXPECT_EQ(rec->levelled[0].first, c.level);
      EXPECT_EQ(ordered_json::parse(rec->levelled[0].second)["level"], wlog::levelName(c.level));
    }
  }
}

TEST(LoggerTest, NoEventAcceptsEverythingAndWritesNothing) {
  auto sink = std::make_shared<RecordingSink>();
  auto logger = wlog::NewLogger(false, sink);
  wlog::Event none = logger->Verbose();
  EXPECT_FALSE(none.enabled());
  struct Obj : wlog::ObjectMarshaler {
    mutable bool called = false;
    void MarshalLogObject(wlog::Event&) const override { called = true; }
  } obj;
  // A disabled event skips its fields entirely, so MarshalLogObject is never called, yet Msg still
  // reports success.
  EXPECT_TRUE(none.Str("a", "b").Err(util::newError("e")).Object("o", obj).Msg("nothing"));
  EXPECT_FALSE(obj.called);
  // A default-constructed Event can be sent without error and adds nothing to the sink.
  EXPECT_TRUE(wlog::Event().Send());
  EXPECT_TRUE(sink->writes.empty());
  ASSERT_TRUE(logger->Log().Send());
  EXPECT_EQ(sink->writes.size(), 1u);
  EXPECT_FALSE(lines(sink->writes)[0].contains("message"));  // empty message left out
}

TEST(LoggerTest, ObjectsErrorsAndHardTexts) {
  auto sink = std::make_shared<RecordingSink>();
  auto logger = wlog::NewLogger(false, sink);
  struct App : wlog::ObjectMarshaler {
    void MarshalLogObject(wlog::Event& e) const override {
      e.Int64("id", 284882215).Str("bundleID", "com.example.app").Float64("price", 0);
    }
  } app;
  // Quotes, backslashes, line breaks, tabs and control bytes come back unchanged after parsing,
  // and the valid multi-byte sequence stays as it is. The lone 0xff byte is replaced by U+FFFD,
  // whose UTF-8 bytes are ef bf bd.
  const std::string hard = "quote\" back\\ nl\n tab\t ctl\x01 ok\xc3\xa9 bad\xff end";
  ASSERT_TRUE(logger->Error().Object("app", app).Err(util::newError("boom")).Str("hard", hard).Msg(hard));
  // A null util::Error is logged as JSON null under "error". NaN cannot be a JSON number, so it is
  // written as the string "NaN".
  ASSERT_TRUE(logger->Log().Err(util::Error()).Float64("nan", std::nan("")).Msg("x"));
  auto got = lines(sink->writes);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["app"].dump(), R"({"id":284882215,"bundleID":"com.example.app","price":0})");
  EXPECT_EQ(got[0]["error"], "boom");
  const std::string cleaned = "quote\" back\\ nl\n tab\t ctl\x01 ok\xc3\xa9 bad\xef\xbf\xbd end";
  EXPECT_EQ(got[0]["hard"], cleaned);
  EXPECT_EQ(got[0]["message"], cleaned);
  EXPECT_TRUE(got[1]["error"].is_null());
  EXPECT_EQ(got[1]["nan"], "NaN");
}

TEST(LoggerTest, PlainSinkGetsWriteAndWriteFailuresAreReturned) {
  auto sink = std::make_shared<RecordingSink>();
  auto logger = wlog::NewLogger(false, sink);
  ASSERT_TRUE(logger->Error().Msg("e"));
  EXPECT_EQ(sink->writes.size(), 1u);
  const util::Error cause = util::newError("disk full");
  // Setting failWith makes the sink's next write fail. Msg then returns an error that util::is
  // matches to that cause.
  sink->failWith = cause;
  auto st = logger->Log().Msg("lost");
  ASSERT_FALSE(st);
  EXPECT_TRUE(util::is(st.error(), cause));
}

TEST(LoggerTest, VerboseRendersTheErrorChain) {
  auto sink = std::make_shared<RecordingSink>();
  auto logger = wlog::NewLogger(true, sink);
  // Building a verbose logger turns on errorStackEnabled, which adds a "stack" array listing each
  // error of the chain, outermost first.
  EXPECT_TRUE(wlog::errorStackEnabled());
  const util::Error inner = util::newError("The specified item could not be found in the keyring");
  ASSERT_TRUE(logger->Verbose().Err(util::errorf("failed to get item: %w", inner)).Msg("x"));
  auto got = lines(sink->writes);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["level"], "debug");
  EXPECT_EQ(got[0]["stack"].dump(), R"(["failed to get item: The specified item could not be found in the keyring",)"
                                    R"("The specified item could not be found in the keyring"])");
}

}  // namespace
