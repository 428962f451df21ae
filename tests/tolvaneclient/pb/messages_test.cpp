// Byte-level behaviour of the generated messages of d.proto: encoding, sizes, decoding with
// its errors, unrecognised fields, the XXX_ hooks, getters and the text form.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/tolvaneclient/pb/hex.h"
#include "tolvaneclient/pb/d.pb.h"

namespace {

using pbtest::hex;
using pbtest::unhex;

// Returns the encoding as hex, after checking that Marshal's length equals Size().
template <class M>
std::string encode(const M& m) {
  auto bytes = m.Marshal();
  EXPECT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), m.Size());
  return hex(*bytes);
}

// gtest builds the streamed message only when the check fails, so error() is read only when there
// is an error.
template <class M>
M decode(const std::string& hexBytes) {
  M m;
  auto st = m.Unmarshal(unhex(hexBytes));
  EXPECT_TRUE(st.has_value()) << hexBytes << ": " << st.error().text();
  return m;
}

// Gives the error text, or "<no error>", so a case that wrongly succeeds shows up as a readable
// mismatch.
template <class M>
std::string decodeError(const std::string& hexBytes) {
  M m;
  auto st = m.Unmarshal(unhex(hexBytes));
  return st.has_value() ? std::string("<no error>") : st.error().text();
}

// ---- encoding ----

TEST(MessageEncodingTest, ExamplesEncodeToTheirBytes) {
  pb::KespUser user{.ID = 5, .Email = "x", .TokenList = {"a", ""}, .TokenListString = "ab", .CreatedAt = 7};
  pb::Server1 negative{.ID = -1};
  // A nested record set to its default is still present, and is written as key 12 with length 0.
  pb::BReportServerIn emptyNested{.Server1 = pb::Server1{}};
  pb::UserA userA{.ID = 1, .UserID = 2, .K = 3, .S = "st", .E = 5, .UpdatedAt = 6, .CreatedAt = 7};
  pb::HulmUser hulm{.OS = "x", .Source = "y"};
  pb::LurretCreateTaskI createTask{.Token = "tk", .Task = pb::LurretTask{}};
  pb::LurretCreateTaskI createTaskAbsent{.Token = "tk"};
  pb::CabrelDeleteAccountI cabrel{.CodeToken = "ct", .Email = "", .Code = "12"};
  // A key is the field number times 8 plus the wire type: field 1 as text gives 0A, and field 1 as
  // varint gives 08. 300 encodes as AC 02 (its low seven bits 0x2C plus the continuation bit, then
  // 2), and -1 takes ten bytes because a negative int64 is written as 64 bits. Field 17 as text
  // has key 138, written 8A 01.
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"Token abc", encode(pb::Token{.Token_ = "abc"}), "0A 03 61 62 63"},
      {"empty Token", encode(pb::Token{}), ""},
      {"TimeO 1", encode(pb::TimeO{.Time = 1}), "08 01"},
      {"TimeO 300", encode(pb::TimeO{.Time = 300}), "08 AC 02"},
      {"TimeO -1", encode(pb::TimeO{.Time = -1}), "08 FF FF FF FF FF FF FF FF FF 01"},
      {"send code", encode(pb::KespSigninSendCodeI{.Email = "abc", .Device = "darwin"}),
       "0A 03 61 62 63 12 06 64 61 72 77 69 6E"},
      {"sign in", encode(pb::KespSigninI{.CodeToken = "t", .Email = "e", .Code = "123", .OS = "darwin"}),
       "0A 01 74 12 01 65 1A 03 31 32 33 22 06 64 61 72 77 69 6E"},
      // CreatedAt (8) goes before TokenListString (9) though declared after it.
      {"KespUser in number order", encode(user), "08 05 12 01 78 22 01 61 22 00 40 07 4A 02 61 62"},
      {"Server1", encode(pb::Server1{.ID = 1, .Server = "ab"}), "08 01 12 02 61 62"},
      {"Server1 -1", encode(negative), "08 FF FF FF FF FF FF FF FF FF 01"},
      {"present empty nested", encode(emptyNested), "12 00"},
      {"absent nested", encode(pb::BReportServerIn{.Key = "k"}), "0A 01 6B"},
      {"packed", encode(pb::AGetServerListIn{.V4V6List = {1, 2}}), "12 02 01 02"},
      {"packed 1 300", encode(pb::UserListQuery{.IDList = {1, 300}}), "1A 03 01 AC 02"},
      {"packed -1", encode(pb::AGetServerListIn{.V4V6List = {-1}}), "12 0A FF FF FF FF FF FF FF FF FF 01"},
      {"UserA", encode(userA), "08 01 10 02 18 03 22 02 73 74 28 05 30 06 38 07"},
      {"two-byte keys 17 18", encode(hulm), "8A 01 01 78 92 01 01 79"},
      {"present empty task", encode(createTask), "0A 02 74 6B 12 00"},
      {"absent task", encode(createTaskAbsent), "0A 02 74 6B"},
      {"zero int64 not written", encode(pb::LurretRetryTaskI{.Token = "tk", .ID = 0}), "0A 02 74 6B"},
      {"int64 written", encode(pb::LurretRetryTaskI{.Token = "tk", .ID = 3}), "0A 02 74 6B 10 03"},
      {"empty string not written", encode(cabrel), "0A 02 63 74 1A 02 31 32"},
      {"empty repeated element", encode(pb::KespUser{.TokenList = {""}}), "22 00"},
      {"Empty", encode(pb::Empty{}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// 82 01 is key 130, field 16 as text; D0 03 is 464, field 58 as varint; DA 03 is 474, field 59 as
// text. The size of 11 is 4 + 3 + 4 bytes.
TEST(MessageEncodingTest, TwoByteKeysUpToField59) {
  pb::Event e{};
  e.AndroidAndroidId = "a";
  e.CreatedAt = 1;
  e.Which = "w";
  EXPECT_EQ(encode(e), "82 01 01 61 D0 03 01 DA 03 01 77");
  EXPECT_EQ(e.Size(), 11u);
}

// Unknown bytes, here 78 05 (field 15, varint 5), are written after all known fields and count in
// Size.
TEST(MessageEncodingTest, UnrecognisedBytesComeLast) {
  pb::Server1 s{.ID = 1};
  s.XXX_unrecognized = unhex("78 05");
  EXPECT_EQ(encode(s), "08 01 78 05");
  EXPECT_EQ(s.Size(), 4u);
}

// MarshalTo writes from the start of the buffer and returns the count; bytes past it keep their EE
// fill.
TEST(MessageEncodingTest, MarshalToWritesTheFirstSizeBytes) {
  pb::Token t{.Token_ = "abc"};
  std::string buf(9, '\xEE');
  auto n = t.MarshalTo(std::span(reinterpret_cast<uint8_t*>(buf.data()), buf.size()));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(hex(buf), "0A 03 61 62 63 EE EE EE EE");
}

// MarshalToSizedBuffer places the encoding so it ends at the buffer's end: in 8 bytes, the 5
// encoded bytes start at offset 3.
TEST(MessageEncodingTest, MarshalToSizedBufferEndsAtTheEnd) {
  pb::Token t{.Token_ = "abc"};
  std::string buf(8, '\xEE');
  auto n = t.MarshalToSizedBuffer(std::span(reinterpret_cast<uint8_t*>(buf.data()), buf.size()));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(hex(buf), "EE EE EE 0A 03 61 62 63");
}

// Four bytes are one short of the five needed: both calls fail with errShortBuffer and leave the
// buffer untouched.
TEST(MessageEncodingTest, ShortBuffersAreRefused) {
  pb::Token t{.Token_ = "abc"};
  std::string buf(4, '\xEE');
  std::span<uint8_t> span(reinterpret_cast<uint8_t*>(buf.data()), buf.size());
  auto a = t.MarshalTo(span);
  auto b = t.MarshalToSizedBuffer(span);
  ASSERT_FALSE(a.has_value());
  ASSERT_FALSE(b.has_value());
  EXPECT_TRUE(util::is(a.error(), pb::errShortBuffer));
  EXPECT_EQ(hex(buf), "EE EE EE EE");
}

// The static Size takes nullptr and gives 0; ID 1 alone takes two bytes, 08 01.
TEST(MessageEncodingTest, SizeOfAnAbsentRecordIsZero) {
  EXPECT_EQ(pb::KespUser::Size(nullptr), 0u);
  EXPECT_EQ(pb::KespUser::XXX_Size(nullptr), 0u);
  pb::KespUser u{.ID = 1};
  EXPECT_EQ(pb::KespUser::Size(&u), 2u);
}

// ---- decoding ----

TEST(MessageDecodingTest, Examples) {
  // Field 2 (12 01 78) is unknown to Token and is kept in XXX_unrecognized, but encoding writes it
  // after the known field although it was read first.
  auto t = decode<pb::Token>("12 01 78 0A 03 61 62 63");
  EXPECT_EQ(t.Token_, "abc");
  EXPECT_EQ(hex(t.XXX_unrecognized), "12 01 78");
  EXPECT_EQ(encode(t), "0A 03 61 62 63 12 01 78");

  // When a singular field occurs twice, the last occurrence wins, for text as for int64.
  EXPECT_EQ(decode<pb::Token>("0A 01 61 0A 01 62").Token_, "b");  // the last text wins
  EXPECT_EQ(decode<pb::Server1>("08 01 08 02").ID, 2);

  // Empty declares no field, so every byte is unknown and comes back as it was.
  auto e = decode<pb::Empty>("08 01");
  EXPECT_EQ(hex(e.XXX_unrecognized), "08 01");
  EXPECT_EQ(e.Size(), 2u);
  EXPECT_EQ(encode(e), "08 01");

  auto s = decode<pb::Server1>("78 05 08 01");
  EXPECT_EQ(s.ID, 1);
  EXPECT_EQ(hex(s.XXX_unrecognized), "78 05");
  EXPECT_EQ(encode(s), "08 01 78 05");

  EXPECT_EQ(decode<pb::Server1>("08 FF FF FF FF FF FF FF FF FF 01").ID, -1);
  EXPECT_EQ(decode<pb::Token>("0A 02 FF FE").Token_, "\xFF\xFE");  // not checked as UTF-8
}

// 0B opens and 0C closes group 1, and 7B and 7C do the same for number 15. The group is kept byte
// for byte, and the 08 01 inside it is not read as Server1's ID, which stays 0.
TEST(MessageDecodingTest, GroupsInUnknownFieldsAreKeptWhole) {
  auto e = decode<pb::Empty>("0B 08 01 0C");
  EXPECT_EQ(hex(e.XXX_unrecognized), "0B 08 01 0C");
  auto s = decode<pb::Server1>("7B 08 01 7C");
  EXPECT_EQ(s.ID, 0);
  EXPECT_EQ(hex(s.XXX_unrecognized), "7B 08 01 7C");
}

TEST(MessageDecodingTest, NestedRecords) {
  auto empty = decode<pb::BReportServerIn>("12 00");
  ASSERT_TRUE(empty.Server1.has_value());
  EXPECT_EQ(empty.Server1->Size(), 0u);

  // Both occurrences of field 2 go into the same nested record: the first sets ID 1, the second
  // (30 05, field 6) sets ConnectionNumber 5.
  auto one = decode<pb::BReportServerIn>("12 02 08 01 12 02 30 05");
  ASSERT_TRUE(one.Server1.has_value());
  EXPECT_EQ(one.Server1->ID, 1);
  EXPECT_EQ(one.Server1->ConnectionNumber, 5);  // two occurrences merge

  // In LurretTask, 08 is field 1 (ID) and 48 is field 9 (UserID), and the two parts merge the same
  // way.
  auto task = decode<pb::LurretCreateTaskI>("12 02 08 01 12 02 48 05");
  ASSERT_TRUE(task.Task.has_value());
  EXPECT_EQ(task.Task->ID, 1);
  EXPECT_EQ(task.Task->UserID, 5);
}

// Field 2 of AGetServerListIn arrives as single varints (key 10) or as packed runs (key 12), in
// any mix; values append in arrival order, and an empty run adds nothing.
TEST(MessageDecodingTest, RepeatedInt64AcceptsPackedAndUnpacked) {
  struct Case {
    std::string in;
    std::vector<int64_t> want;
  } cases[] = {
      {"10 01 10 02", {1, 2}},
      {"12 02 01 02", {1, 2}},
      {"10 01 12 01 02", {1, 2}},
      {"12 01 01 10 02 12 02 03 04", {1, 2, 3, 4}},
      {"12 0A FF FF FF FF FF FF FF FF FF 01", {-1}},
      {"12 00", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode<pb::AGetServerListIn>(c.in).V4V6List, c.want) << c.in;

  // GetUnbanUserIDListO uses keys 08 and 0A for field 1, and UserListQuery uses key 18 for field
  // 3.
  EXPECT_EQ(decode<pb::GetUnbanUserIDListO>("08 01 08 AC 02").UserIDList, (std::vector<int64_t>{1, 300}));
  EXPECT_EQ(decode<pb::GetUnbanUserIDListO>("0A 01 05 08 07").UserIDList, (std::vector<int64_t>{5, 7}));
  EXPECT_EQ(decode<pb::UserListQuery>("18 01 18 AC 02").IDList, (std::vector<int64_t>{1, 300}));
}

// The run 01 AC 02 05 has three bytes without the continuation bit, so exactly three slots are
// reserved.
TEST(MessageDecodingTest, PackedRunReservesFromItsEndBytes) {
  auto q = decode<pb::UserListQuery>("1A 04 01 AC 02 05");
  EXPECT_EQ(q.IDList, (std::vector<int64_t>{1, 300, 5}));
  EXPECT_EQ(q.IDList.capacity(), 3u);
}

// Elements decoded before the fault stay, appended to what the list already held. In the second
// case the 5-byte run holds 05 and then FF FF FF FF, a varint cut by the run's end.
TEST(MessageDecodingTest, AFailedPackedRunKeepsTheElementsBeforeTheFault) {
  struct Case {
    const char* name;
    std::vector<int64_t> held;
    std::string in;
    std::vector<int64_t> want;
  } cases[] = {
      {"overflow after two", {}, "0A 0D 01 02 80 80 80 80 80 80 80 80 80 80 03", {1, 2}},
      {"cut after one, appended to what was held", {7}, "0A 05 05 FF FF FF FF", {7, 5}},
      {"overflow first", {7}, "0A 0A 80 80 80 80 80 80 80 80 80 80", {7}},
  };
  // Starting from held shows that the elements are appended, not written into a cleared list.
  for (const Case& c : cases) {
    pb::GetUnbanUserIDListO m{.UserIDList = c.held};
    EXPECT_FALSE(m.Unmarshal(unhex(c.in)).has_value()) << c.name;
    EXPECT_EQ(m.UserIDList, c.want) << c.name;
  }
}

// Empty strings and empty nested records (0A 00) are kept as elements; an empty element equals a
// default Server1.
TEST(MessageDecodingTest, RepeatedStringsAndMessagesAppend) {
  auto u = decode<pb::KespUser>("22 01 61 22 00 22 01 62");
  EXPECT_EQ(u.TokenList, (std::vector<std::string>{"a", "", "b"}));
  auto list = decode<pb::AGetServerListOut>("0A 00 0A 02 08 07");
  ASSERT_EQ(list.ServerList.size(), 2u);
  EXPECT_EQ(list.ServerList[0], pb::Server1{});
  EXPECT_EQ(list.ServerList[1].ID, 7);
}

// Decoding merges: fields present in the bytes overwrite (Email x becomes y, CreatedAt becomes 9),
// repeated fields append, and fields absent from the bytes, such as ID, keep their value.
TEST(MessageDecodingTest, DecodingMergesIntoWhatTheRecordHolds) {
  pb::KespUser u{.ID = 5, .Email = "x", .TokenList = {"a"}};
  ASSERT_TRUE(u.Unmarshal(unhex("12 01 79 22 01 62 40 09")).has_value());
  EXPECT_EQ(u.ID, 5);
  EXPECT_EQ(u.Email, "y");
  EXPECT_EQ(u.TokenList, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(u.CreatedAt, 9);

  // After Reset, only the decoded Email remains.
  u.Reset();
  ASSERT_TRUE(u.Unmarshal(unhex("12 01 7A")).has_value());
  EXPECT_EQ(u, (pb::KespUser{.Email = "z"}));

  pb::Server1 s{.ID = 3};
  ASSERT_TRUE(s.Unmarshal("").has_value());  // no bytes change nothing
  EXPECT_EQ(s, (pb::Server1{.ID = 3}));
}

TEST(MessageDecodingTest, ErrorTexts) {
  // All ten bytes carry the continuation bit, so overflow is reported before the input runs out.
  const std::string overflow10 = "80 80 80 80 80 80 80 80 80 80";
  // run is decodeError for the type in question. In "overflowing end" the length FE FF FF FF FF FF
  // FF FF 7F is 2^63 - 2, which is not negative, yet its end passes the int64 range and gets the
  // negative-length text. Wire type 6 names the field when the number is declared, and gives
  // "illegal wireType 6" when it is not.
  struct Case {
    const char* name;
    std::string (*run)(const std::string&);
    std::string in;
    std::string text;
  } cases[] = {
      {"truncated payload", decodeError<pb::Token>, "0A 05 61 62 63", "unexpected EOF"},
      {"truncated key", decodeError<pb::Token>, "8A", "unexpected EOF"},
      {"truncated value", decodeError<pb::Server1>, "08 FF FF FF FF FF FF FF FF FF", "unexpected EOF"},
      {"truncated string", decodeError<pb::Server1>, "12 05 61 62", "unexpected EOF"},
      {"ten-byte key", decodeError<pb::Token>, overflow10, "proto: integer overflow"},
      {"ten-byte key, more follows", decodeError<pb::Token>, overflow10 + " 01", "proto: integer overflow"},
      {"ten-byte value", decodeError<pb::Server1>, "08 FF FF FF FF FF FF FF FF FF FF 01", "proto: integer overflow"},
      {"negative length", decodeError<pb::Server1>, "12 FF FF FF FF FF FF FF FF FF 01",
       "proto: negative length found during unmarshaling"},
      {"overflowing end", decodeError<pb::Server1>, "12 FE FF FF FF FF FF FF FF 7F",
       "proto: negative length found during unmarshaling"},
      {"end group 04", decodeError<pb::Token>, "04", "proto: Token: wiretype end group for non-group"},
      {"end group 0C", decodeError<pb::Server1>, "0C", "proto: Server1: wiretype end group for non-group"},
      {"illegal tag 0", decodeError<pb::TimeO>, "00", "proto: TimeO: illegal tag 0 (wire type 0)"},
      {"illegal tag 0, wire 2", decodeError<pb::Server1>, "02", "proto: Server1: illegal tag 0 (wire type 2)"},
      // The low 32 bits of the field number read as signed.
      {"negative field number", decodeError<pb::Token>, "F8 FF FF FF 7F", "proto: Token: illegal tag -1 (wire type 0)"},
      {"wrong wire type int64", decodeError<pb::TimeO>, "0A", "proto: wrong wireType = 2 for field Time"},
      {"wrong wire type ID", decodeError<pb::Server1>, "0A 00", "proto: wrong wireType = 2 for field ID"},
      {"wire type 6 on a known field", decodeError<pb::Server1>, "0E", "proto: wrong wireType = 6 for field ID"},
      {"wrong wire type string", decodeError<pb::Token>, "08 01", "proto: wrong wireType = 0 for field Token"},
      {"wrong wire type packed", decodeError<pb::GetUnbanUserIDListO>, "09 00 00 00 00 00 00 00 00",
       "proto: wrong wireType = 1 for field UserIDList"},
      {"wrong wire type nested", decodeError<pb::BReportServerIn>, "10 01",
       "proto: wrong wireType = 0 for field Server1"},
      {"wrong wire type repeated string", decodeError<pb::KespUser>, "20 01",
       "proto: wrong wireType = 0 for field TokenList"},
      {"wrong wire type repeated message", decodeError<pb::AGetServerListOut>, "08 01",
       "proto: wrong wireType = 0 for field ServerList"},
      {"illegal wire type of an unknown field", decodeError<pb::Empty>, "0E", "proto: illegal wireType 6"},
      {"unknown field 15 wire type 6", decodeError<pb::Server1>, "7E", "proto: illegal wireType 6"},
      {"open unknown group", decodeError<pb::Empty>, "0B 08 01", "unexpected EOF"},
      {"open unknown group in Server1", decodeError<pb::Server1>, "7B 08 01", "unexpected EOF"},
      {"end of group inside an unknown group", decodeError<pb::Empty>, "0B 0C 0C",
       "proto: Empty: wiretype end group for non-group"},
      {"unknown field beyond the input", decodeError<pb::Empty>, "0A 05 61", "unexpected EOF"},
      {"unknown fixed64 beyond the input", decodeError<pb::Empty>, "09 01 02", "unexpected EOF"},
      {"unfinished packed element", decodeError<pb::AGetServerListIn>, "12 01 80 01", "unexpected EOF"},
      {"packed run beyond the input", decodeError<pb::GetUnbanUserIDListO>, "0A 05 01", "unexpected EOF"},
      // Ten bytes or more left in the run: an element is read without a check per byte.
      {"ten-byte packed element", decodeError<pb::GetUnbanUserIDListO>, "0A 0A 80 80 80 80 80 80 80 80 80 80",
       "proto: integer overflow"},
      {"ten-byte packed element, more follow", decodeError<pb::GetUnbanUserIDListO>,
       "0A 0D 01 80 80 80 80 80 80 80 80 80 80 01 02", "proto: integer overflow"},
      // Fewer than ten left: the element that runs past the run's end.
      {"packed element cut by the run's end", decodeError<pb::GetUnbanUserIDListO>,
       "0A 0A 01 FF FF FF FF FF FF FF FF FF 01", "unexpected EOF"},
      {"packed element, nine bytes then the end", decodeError<pb::GetUnbanUserIDListO>,
       "0A 09 FF FF FF FF FF FF FF FF FF", "unexpected EOF"},
      {"nested error names the nested type", decodeError<pb::BReportServerIn>, "12 01 0C",
       "proto: Server1: wiretype end group for non-group"},
      {"nested field error", decodeError<pb::BReportServerIn>, "12 02 0A 00", "proto: wrong wireType = 2 for field ID"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(c.in), c.text) << c.name;
}

// The shared error objects themselves come back, compared by identity with same() rather than by
// text; a group left open counts as unexpected EOF.
TEST(MessageDecodingTest, SharedErrorsKeepTheirIdentity) {
  struct Case {
    std::string in;
    const util::Error* want;
  } cases[] = {
      {"12 05 61", &pb::errUnexpectedEOF},
      {"80 80 80 80 80 80 80 80 80 80", &pb::errIntegerOverflowD},
      {"12 FF FF FF FF FF FF FF FF FF 01", &pb::errNegativeLengthD},
      {"7B 08 01", &pb::errUnexpectedEOF},
  };
  for (const Case& c : cases) {
    pb::Server1 s;
    auto st = s.Unmarshal(unhex(c.in));
    ASSERT_FALSE(st.has_value()) << c.in;
    EXPECT_TRUE(st.error().same(*c.want)) << c.in << ": " << st.error().text();
  }
  // An end of group inside an unknown group reaches the caller from skipD unchanged.
  pb::Empty e;
  auto st = e.Unmarshal(unhex("0B 08 01 0C 0C"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "proto: Empty: wiretype end group for non-group");
}

// The first element (ID 7) decodes; the second fails inside its own decode but was already
// appended, so the list holds two entries.
TEST(MessageDecodingTest, AFailedDecodeKeepsWhatCameBefore) {
  pb::AGetServerListOut list;
  auto st = list.Unmarshal(unhex("0A 02 08 07 0A 01 0C"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "proto: Server1: wiretype end group for non-group");
  ASSERT_EQ(list.ServerList.size(), 2u);  // the failed element stays
  EXPECT_EQ(list.ServerList[0].ID, 7);
}

// A failed int64 still stores the bits read so far, replacing the starting 5. FF gives 127; 80 81
// gives 128 (1 shifted by 7); ten FF bytes set all bits, giving -1. A key with no value gives 0,
// replacing the 7 just read.
TEST(MessageDecodingTest, ACutOrOverlongInt64KeepsTheBitsRead) {
  struct Case {
    const char* bytes;
    const char* error;
    int64_t time;
  } cases[] = {
      {"08 FF", "unexpected EOF", 127},
      {"08 80 81", "unexpected EOF", 128},
      {"08 FF FF FF FF FF FF FF FF FF FF", "proto: integer overflow", -1},
      {"08 81 80 80 80 80 80 80 80 80 80 01", "proto: integer overflow", 1},
      {"08 07 08", "unexpected EOF", 0},
  };
  for (const auto& c : cases) {
    pb::TimeO t{.Time = 5};
    auto st = t.Unmarshal(unhex(c.bytes));
    ASSERT_FALSE(st.has_value()) << c.bytes;
    EXPECT_EQ(st.error().text(), c.error) << c.bytes;
    EXPECT_EQ(t.Time, c.time) << c.bytes;
  }
  // A repeated int64 appends only whole values.
  pb::GetUnbanUserIDListO list{.UserIDList = {3}};
  EXPECT_FALSE(list.Unmarshal(unhex("08 FF")).has_value());
  EXPECT_FALSE(list.Unmarshal(unhex("0A 02 04 FF")).has_value());
  EXPECT_EQ(list.UserIDList, (std::vector<int64_t>{3, 4}));
}

// The input is zeroed after decoding, yet the strings and unknown bytes keep their content, so the
// record holds copies of them.
TEST(MessageDecodingTest, DecodedRecordsOwnTheirBytes) {
  pb::KespUser u;
  {
    std::string in = unhex("12 03 61 62 63 22 01 64 58 01");
    ASSERT_TRUE(u.Unmarshal(in).has_value());
    std::fill(in.begin(), in.end(), '\0');
  }
  EXPECT_EQ(u.Email, "abc");
  EXPECT_EQ(u.TokenList, (std::vector<std::string>{"d"}));
  EXPECT_EQ(hex(u.XXX_unrecognized), "58 01");
}

// ---- record operations ----

TEST(MessageRecordTest, ResetClearsEverything) {
  // Reset must clear the known fields, the nested record's presence, the unknown bytes and the
  // size cache alike.
  pb::BReportServerIn r{.Key = "k", .Server1 = pb::Server1{.ID = 1}};
  r.XXX_unrecognized = "\x78\x05";
  r.XXX_sizecache = 9;
  r.Reset();
  EXPECT_EQ(r, pb::BReportServerIn{});
  EXPECT_FALSE(r.Server1.has_value());
  EXPECT_TRUE(r.XXX_unrecognized.empty());
  EXPECT_EQ(r.XXX_sizecache, 0);
}

// The static getters take a possibly null record and return 0, empty text, an empty list or
// nullptr. The nested getter's nullptr passes on to Server1::GetID, which then gives 0.
TEST(MessageRecordTest, GettersAcceptAnAbsentRecord) {
  const pb::KespUser* none = nullptr;
  EXPECT_EQ(pb::KespUser::GetID(none), 0);
  EXPECT_EQ(pb::KespUser::GetEmail(none), "");
  EXPECT_TRUE(pb::KespUser::GetTokenList(none).empty());
  EXPECT_EQ(pb::KespUser::GetCreatedAt(none), 0);
  EXPECT_EQ(pb::BReportServerIn::GetServer1(nullptr), nullptr);
  EXPECT_TRUE(pb::AGetServerListIn::GetV4V6List(nullptr).empty());
  EXPECT_TRUE(pb::AGetServerListOut::GetServerList(nullptr).empty());
  EXPECT_EQ(pb::Token::GetToken(nullptr), "");

  pb::KespUser u{.ID = 4, .Email = "e", .TokenList = {"t"}, .TokenListString = "s", .CreatedAt = 8};
  EXPECT_EQ(pb::KespUser::GetID(&u), 4);
  EXPECT_EQ(u.GetEmail(), "e");
  EXPECT_EQ(u.GetTokenList(), (std::vector<std::string>{"t"}));
  EXPECT_EQ(u.GetTokenListString(), "s");
  EXPECT_EQ(u.GetCreatedAt(), 8);
  pb::BReportServerIn r{.Server1 = pb::Server1{.ID = 2}};
  ASSERT_NE(r.GetServer1(), nullptr);
  EXPECT_EQ(pb::Server1::GetID(r.GetServer1()), 2);
  EXPECT_EQ(pb::Server1::GetID(pb::BReportServerIn::GetServer1(nullptr)), 0);
}

TEST(MessageRecordTest, XXXMarshal) {
  pb::Token t{.Token_ = "abc"};
  // Flag clear into a buffer of exactly Size bytes: the encoding.
  auto exact = t.XXX_Marshal(std::string(t.Size(), '\0'), false);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(hex(*exact), "0A 03 61 62 63");
  // Flag set: the runtime's deterministic encoder appends.
  auto appended = t.XXX_Marshal("\x01", true);
  ASSERT_TRUE(appended.has_value());
  EXPECT_EQ(hex(*appended), "01 0A 03 61 62 63");
  // Unknown bytes go through the runtime too.
  pb::Server1 s{.ID = 1};
  s.XXX_unrecognized = unhex("78 05");
  EXPECT_EQ(hex(*s.XXX_Marshal("", true)), "08 01 78 05");
  // A group that an end-group key of another number closes: the decoder keeps it, libprotobuf
  // cannot hold it, and the bytes still come back with the flag set, also from a nested record.
  auto odd = decode<pb::Server1>("08 01 78 05 7B 08 01 0C");
  EXPECT_EQ(hex(*odd.XXX_Marshal(std::string(odd.Size(), '\0'), false)), "08 01 78 05 7B 08 01 0C");
  EXPECT_EQ(hex(*odd.XXX_Marshal("", true)), "08 01 78 05 7B 08 01 0C");
  EXPECT_EQ(hex(*odd.XXX_Marshal("\x01", true)), "01 08 01 78 05 7B 08 01 0C");
  pb::BReportServerIn outer{.Key = "k", .Server1 = odd};
  // Nested inside BReportServerIn, the same bytes come out equal from the deterministic and the
  // plain encoder.
  EXPECT_EQ(hex(*outer.XXX_Marshal("", true)), hex(*outer.Marshal()));
}

// XXX_Unmarshal and XXX_Size give the results and error texts of Unmarshal and Size; 0A 01 61 is
// three bytes.
TEST(MessageRecordTest, XXXUnmarshalAndSizeForward) {
  pb::Token t;
  ASSERT_TRUE(t.XXX_Unmarshal(unhex("0A 01 61")).has_value());
  EXPECT_EQ(t.Token_, "a");
  EXPECT_EQ(t.XXX_Size(), 3u);
  EXPECT_EQ(t.XXX_Unmarshal(unhex("04")).error().text(), "proto: Token: wiretype end group for non-group");
}

// A non-zero scalar or a non-empty text in src overwrites; repeated fields append, and unknown
// bytes are joined with dst's bytes first.
TEST(MessageRecordTest, XXXMergeFollowsTheMergeRules) {
  pb::KespUser dst{.ID = 1, .Email = "a", .TokenList = {"x"}, .CreatedAt = 3};
  dst.XXX_unrecognized = unhex("58 01");
  pb::KespUser src{.ID = 0, .Email = "b", .TokenList = {"y", ""}};
  src.XXX_unrecognized = unhex("60 02");
  dst.XXX_Merge(src);
  EXPECT_EQ(dst.ID, 1);  // a zero scalar does not overwrite
  EXPECT_EQ(dst.Email, "b");
  EXPECT_EQ(dst.TokenList, (std::vector<std::string>{"x", "y", ""}));
  EXPECT_EQ(dst.CreatedAt, 3);
  EXPECT_EQ(hex(dst.XXX_unrecognized), "58 01 60 02");

  // Nested records merge field by field, so ID from a and Server from b both survive.
  pb::BReportServerIn a{.Server1 = pb::Server1{.ID = 1}};
  pb::BReportServerIn b{.Server1 = pb::Server1{.Server = "s"}};
  a.XXX_Merge(b);
  EXPECT_EQ(a.Server1, (pb::Server1{.ID = 1, .Server = "s"}));
  pb::BReportServerIn present{.Server1 = pb::Server1{}};
  pb::BReportServerIn absent;
  absent.XXX_Merge(present);
  EXPECT_TRUE(absent.Server1.has_value());  // a present nested record stays present

  // Merging a record into itself appends its one element once, giving {1, 1}.
  pb::AGetServerListIn self{.V4V6List = {1}};
  self.XXX_Merge(self);
  EXPECT_EQ(self.V4V6List, (std::vector<int64_t>{1, 1}));
}

TEST(MessageRecordTest, XXXDiscardUnknownReachesNestedRecords) {
  // The first element holds ID 1 and the unknown 78 05, the second only the unknown 78 06, and 58
  // 01 is unknown at the top level.
  auto out = decode<pb::AGetServerListOut>("0A 04 08 01 78 05 0A 02 78 06 58 01");
  ASSERT_EQ(out.ServerList.size(), 2u);
  EXPECT_FALSE(out.ServerList[0].XXX_unrecognized.empty());
  out.XXX_DiscardUnknown();
  EXPECT_TRUE(out.XXX_unrecognized.empty());
  EXPECT_TRUE(out.ServerList[0].XXX_unrecognized.empty());
  EXPECT_TRUE(out.ServerList[1].XXX_unrecognized.empty());
  // The second element stays present though empty, and is written as 0A 00.
  EXPECT_EQ(encode(out), "0A 02 08 01 0A 00");

  auto in = decode<pb::BReportServerIn>("12 02 78 05");
  in.XXX_DiscardUnknown();
  // Likewise, the nested Server1 stays present after losing its only bytes, and is written as 12
  // 00.
  EXPECT_EQ(encode(in), "12 00");
}

// Fields print in declaration order, so TokenListString precedes CreatedAt here, although encoding
// puts CreatedAt first. Text that is not UTF-8 prints as octal escapes, and unknown fields follow
// the known ones under their numbers.
TEST(MessageRecordTest, StringIsTheCompactTextForm) {
  pb::KespUser u{.ID = 5, .Email = "x", .TokenList = {"a", ""}, .TokenListString = "ab", .CreatedAt = 7};
  EXPECT_EQ(u.String(), "ID: 5 Email: \"x\" TokenList: \"a\" TokenList: \"\" TokenListString: \"ab\" CreatedAt: 7");
  EXPECT_EQ(pb::Empty{}.String(), "");
  pb::BReportServerIn r{.Server1 = pb::Server1{.ID = 1}};
  EXPECT_EQ(r.String(), "Server1 { ID: 1 }");
  // A present but empty nested record prints as "Server1 { }".
  EXPECT_EQ((pb::BReportServerIn{.Key = "k", .Server1 = pb::Server1{}}).String(), "Key: \"k\" Server1 { }");
  pb::Token bad{.Token_ = "\xFF"};
  EXPECT_EQ(bad.String(), "Token: \"\\377\"");
  auto unknown = decode<pb::Empty>("08 01");
  EXPECT_EQ(unknown.String(), "1: 1");
  auto mixed = decode<pb::Server1>("78 05 08 01");
  EXPECT_EQ(mixed.String(), "ID: 1 15: 5");
  // A group closed by another number's end-group key shows under its opening number.
  EXPECT_EQ(decode<pb::Server1>("08 01 78 05 7B 08 01 0C").String(), "ID: 1 15: 5 15 { 1: 1 }");
  // 13 opens group 2 inside group 1, and the first 0C (number 1's end key) closes it; the second
  // 0C closes group 1, and 08 03 follows as a plain field.
  EXPECT_EQ(decode<pb::Empty>("0B 13 10 02 0C 0C 08 03").String(), "1 { 2 { 2: 2 } } 1: 3");
  pb::BReportServerIn outer{.Server1 = decode<pb::Server1>("7B 08 01 0C")};
  EXPECT_EQ(outer.String(), "Server1 { 15 { 1: 1 } }");
}

// kFields follows declaration order, not number order: TokenListString (9) comes before CreatedAt
// (8). TokenList has column "-" and TokenListString has column "TokenList", matching the db option
// checked in the schema test.
TEST(MessageRecordTest, FieldMetadataCarriesTheKeys) {
  const auto& f = pb::KespUser::kFields;
  ASSERT_EQ(f.size(), 5u);
  struct Want {
    std::string_view name;
    int32_t number;
    std::string_view json;
    bool omit;
    bool hasColumn;
    std::string_view column;
  } want[] = {
      {"ID", 1, "ID", false, true, "ID"},
      {"Email", 2, "Email", false, true, "Email"},
      {"TokenList", 4, "TokenList", false, true, "-"},
      {"TokenListString", 9, "TokenListString", false, true, "TokenList"},
      {"CreatedAt", 8, "CreatedAt", false, true, "CreatedAt"},
  };
  for (size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i].name, want[i].name);
    EXPECT_EQ(f[i].number, want[i].number);
    EXPECT_EQ(f[i].jsonKey, want[i].json);
    EXPECT_EQ(f[i].omitEmpty, want[i].omit);
    EXPECT_EQ(f[i].hasColumn, want[i].hasColumn);
    EXPECT_EQ(f[i].column, want[i].column);
  }
  // Every KespSigninI field has omitEmpty set, no column, and its own name as JSON key.
  const auto& t = pb::KespSigninI::kFields;
  ASSERT_EQ(t.size(), 4u);
  for (const auto& field : t) {
    EXPECT_EQ(field.jsonKey, field.name);
    EXPECT_TRUE(field.omitEmpty);
    EXPECT_FALSE(field.hasColumn);
  }
  // Position 1 of AGetServerListIn is its repeated int64 list, position 1 of BReportServerIn its
  // nested record, and position 0 of AGetServerListOut its repeated records.
  EXPECT_EQ(pb::AGetServerListIn::kFields[1].kind, pb::runtime::FieldKind::RepeatedInt64);
  EXPECT_EQ(pb::BReportServerIn::kFields[1].kind, pb::runtime::FieldKind::Message);
  EXPECT_EQ(pb::AGetServerListOut::kFields[0].kind, pb::runtime::FieldKind::RepeatedMessage);
}

}  // namespace
