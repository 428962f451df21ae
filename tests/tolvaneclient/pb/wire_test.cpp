// sovD, encodeVarintD, the packed-run encoder, skipD and the shared decoding errors.
#include "tolvaneclient/pb/wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/tolvaneclient/pb/hex.h"

namespace {

using pbtest::hex;
using pbtest::unhex;

// One byte per seven bits of value: 127 fits one byte, 128 needs two; INT64_MAX has 63 bits, so
// nine; 1<<63 and -1 as uint64 use all 64 bits, so ten.
TEST(WireTest, SovDCountsVarintBytes) {
  struct Case {
    uint64_t v;
    int bytes;
  } cases[] = {
      {0, 1},     {1, 1},         {127, 1},         {128, 2},         {16383, 2},
      {16384, 3}, {INT64_MAX, 9}, {1ull << 63, 10}, {UINT64_MAX, 10}, {static_cast<uint64_t>(int64_t{-1}), 10},
  };
  for (const Case& c : cases) EXPECT_EQ(pb::sovD(c.v), c.bytes) << c.v;
}

// The varint is written to end right before offset 14 and the start offset is returned; for 300
// the low seven bits 0x2C with the continuation bit give AC, then 02, so start is 12.
TEST(WireTest, EncodeVarintDEndsBeforeTheOffset) {
  struct Case {
    uint64_t v;
    std::string bytes;
  } cases[] = {
      {0, "00"},
      {1, "01"},
      {300, "AC 02"},
      {16384, "80 80 01"},
      {static_cast<uint64_t>(int64_t{-1}), "FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const Case& c : cases) {
    uint8_t buf[16];
    // Guard bytes reveal any write outside [start, 14).
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    size_t start = pb::encodeVarintD(buf, 14, c.v);
    EXPECT_EQ(14 - start, static_cast<size_t>(pb::sovD(c.v)));
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(buf) + start, 14 - start)), c.bytes);
    EXPECT_EQ(buf[14], 0xEE) << "wrote past the end offset";
    // Skipped when start is 0 so the check never reads before buf.
    if (start > 0) {
      EXPECT_EQ(buf[start - 1], 0xEE) << "wrote before its start";
    }
  }
}

// A packed run is written inside its own bytes: runs of every varint length, after and before
// elements of one byte, and long ones, between guard bytes that must stay as they were.
TEST(WireTest, EncodePackedDWritesOnlyTheRun) {
  std::vector<int64_t> oneOfEachLength;  // 1 to 10 bytes
  // Shifts 0, 7, ..., 63 give ten values whose varints take 1 to 10 bytes; -1 adds a second
  // ten-byte value.
  for (int bits = 0; bits <= 63; bits += 7) oneOfEachLength.push_back(static_cast<int64_t>(uint64_t{1} << bits));
  oneOfEachLength.push_back(-1);
  std::vector<std::vector<int64_t>> runs;
  // Each value is both followed and preceded by 0 to 9 one-byte elements, giving 10 × 11 × 2 runs.
  for (size_t ones = 0; ones <= 9; ++ones)
    for (int64_t v : oneOfEachLength) {
      std::vector<int64_t> after(ones, 1);
      after.push_back(v);
      runs.push_back(after);
      std::vector<int64_t> before{v};
      before.insert(before.end(), ones, 1);
      runs.push_back(before);
    }
  runs.push_back(oneOfEachLength);
  std::vector<int64_t> mixed;
  for (int i = 0; i < 300; ++i)
    mixed.push_back(oneOfEachLength[static_cast<size_t>(i * 7) % oneOfEachLength.size()] + i);
  runs.push_back(mixed);

  for (const auto& run : runs) {
    // The varints one after the other, low seven bits first.
    std::string want;
    // A reference encoding made independently of the code under test.
    for (int64_t e : run) {
      uint64_t v = static_cast<uint64_t>(e);
      for (; v >= 0x80; v >>= 7) want += static_cast<char>(v | 0x80);
      want += static_cast<char>(v);
    }
    SCOPED_TRACE(hex(want.substr(0, 64)));
    // Asserted before the buffer is sized from it.
    ASSERT_EQ(pb::packedSizeD(run), want.size());
    const std::string guard(16, '\xEE');
    std::string buf = guard + std::string(want.size(), '\0') + guard;
    // Ending at 16 + size means a correct run starts exactly at 16, right after the front guard.
    const size_t start = pb::encodePackedD(reinterpret_cast<uint8_t*>(buf.data()), 16 + want.size(), run);
    EXPECT_EQ(start, 16u);
    EXPECT_EQ(hex(buf), hex(guard + want + guard));
  }
}

// Length covers the key: "08 96 01 FF" is key 08 plus the two-byte varint 96 01, so 3, with FF
// left out; a group counts through its end-group key.
TEST(WireTest, SkipDMeasuresOneField) {
  struct Case {
    const char* name;
    std::string in;
    int64_t length;
  } cases[] = {
      {"varint", "08 96 01 FF", 3},
      {"fixed64", "09 01 02 03 04 05 06 07 08", 9},
      {"fixed32", "0D 01 02 03 04 99", 5},
      {"length-delimited", "0A 02 61 62 0A", 4},
      {"group with a varint", "0B 08 01 0C 10 01", 4},
      {"nested groups", "0B 13 08 01 14 0C", 6},
      // An end-group key closes the innermost group whatever its number.
      {"end of another number", "0B 08 01 7C", 4},
      // No check against the input at depth 0: the caller compares.
      {"length beyond the input", "0A 05 61", 7},
      {"fixed64 beyond the input", "09 01", 9},
  };
  for (const Case& c : cases) {
    auto got = pb::skipD(unhex(c.in));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.length) << c.name;
  }
}

TEST(WireTest, SkipDErrors) {
  struct Case {
    const char* name;
    std::string in;
    std::string text;
    // Null for wire-type errors, where only the text is checked.
    const util::Error* identity;
  } cases[] = {
      {"empty input", "", "unexpected EOF", &pb::errUnexpectedEOF},
      {"key cut short", "80", "unexpected EOF", &pb::errUnexpectedEOF},
      {"varint cut short", "08 80", "unexpected EOF", &pb::errUnexpectedEOF},
      {"ten-byte key", "80 80 80 80 80 80 80 80 80 80", "proto: integer overflow", &pb::errIntegerOverflowD},
      {"ten-byte key, more follows", "80 80 80 80 80 80 80 80 80 80 01", "proto: integer overflow",
       &pb::errIntegerOverflowD},
      {"ten-byte value", "08 FF FF FF FF FF FF FF FF FF FF 01", "proto: integer overflow", &pb::errIntegerOverflowD},
      {"negative length", "0A FF FF FF FF FF FF FF FF FF 01", "proto: negative length found during unmarshaling",
       &pb::errNegativeLengthD},
      {"position past the largest", "0A FE FF FF FF FF FF FF FF 7F", "proto: negative length found during unmarshaling",
       &pb::errNegativeLengthD},
      {"end group first", "0C", "proto: unexpected end of group", &pb::errEndOfGroupD},
      {"open group", "0B 08 01", "unexpected EOF", &pb::errUnexpectedEOF},
      {"wire type 6", "0E", "proto: illegal wireType 6", nullptr},
      {"wire type 7", "0F", "proto: illegal wireType 7", nullptr},
      {"wire type 7 inside a group", "0B 0F 0C", "proto: illegal wireType 7", nullptr},
  };
  for (const Case& c : cases) {
    auto got = pb::skipD(unhex(c.in));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text(), c.text) << c.name;
    if (c.identity) {
      EXPECT_TRUE(util::is(got.error(), *c.identity)) << c.name;
    }
  }
}

TEST(WireTest, ErrorsAreMadeOnceWithTheirTexts) {
  EXPECT_EQ(pb::errNegativeLengthD.text(), "proto: negative length found during unmarshaling");
  EXPECT_EQ(pb::errIntegerOverflowD.text(), "proto: integer overflow");
  EXPECT_EQ(pb::errEndOfGroupD.text(), "proto: unexpected end of group");
  EXPECT_EQ(pb::errUnexpectedEOF.text(), "unexpected EOF");
  // Each wire code maps to the very same sentinel object, not an equal copy.
  EXPECT_TRUE(pb::wire::errorOf(pb::wire::Code::overflow).same(pb::errIntegerOverflowD));
  EXPECT_TRUE(pb::wire::errorOf(pb::wire::Code::negative).same(pb::errNegativeLengthD));
  EXPECT_TRUE(pb::wire::errorOf(pb::wire::Code::eof).same(pb::errUnexpectedEOF));
  // A wrapped error still finds the sentinel.
  EXPECT_TRUE(util::is(util::errorf("grpc: failed to unmarshal the received message: %w", pb::errUnexpectedEOF),
                       pb::errUnexpectedEOF));
}

// readVarint advances p past the bytes it reads; ten 0x80 bytes still ask for more after the
// tenth, so overflow, while nine FF bytes run out first, so eof.
TEST(WireTest, ReadVarintLimits) {
  struct Case {
    std::string in;
    pb::wire::Code code;
    uint64_t value;
  } cases[] = {
      {"01", pb::wire::Code::ok, 1},
      {"AC 02", pb::wire::Code::ok, 300},
      {"FF FF FF FF FF FF FF FF FF 01", pb::wire::Code::ok, UINT64_MAX},
      // Of a tenth byte only the lowest bit counts.
      {"FF FF FF FF FF FF FF FF FF 7F", pb::wire::Code::ok, UINT64_MAX},
      {"80 80 80 80 80 80 80 80 80 80", pb::wire::Code::overflow, 0},
      {"FF FF FF FF FF FF FF FF FF", pb::wire::Code::eof, 0},
      {"", pb::wire::Code::eof, 0},
  };
  for (const Case& c : cases) {
    std::string in = unhex(c.in);
    size_t p = 0;
    uint64_t v = 0;
    auto code = pb::wire::readVarint(reinterpret_cast<const uint8_t*>(in.data()), in.size(), p, v);
    EXPECT_EQ(code, c.code) << c.in;
    if (code == pb::wire::Code::ok) {
      EXPECT_EQ(v, c.value) << c.in;
      // Each case is one whole varint, so on success p must reach the end.
      EXPECT_EQ(p, in.size()) << c.in;
    }
  }
}

}  // namespace
