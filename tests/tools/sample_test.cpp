// The generated code of a schema made to exercise every field kind and shape: keys of one to
// five bytes, declaration order unlike number order, messages used before their declaration,
// nesting several levels deep and names that collide in C++.
#include <gtest/gtest.h>

#include "tests/tolvaneclient/pb/hex.h"
#include "tests/tools/sample.pb.h"
#include "tolvaneclient/pb/registry.h"

namespace {

using pbtest::hex;
using pbtest::unhex;

// Checks that Marshal succeeds and that Size() predicts exactly the number of bytes it wrote, then
// returns those bytes as spaced hex for comparison.
template <class M>
std::string encode(const M& m) {
  auto b = m.Marshal();
  EXPECT_TRUE(b.has_value());
  EXPECT_EQ(b->size(), m.Size());
  return hex(*b);
}

// Decodes m's encoding into a fresh M, so the caller's equality check covers both encoding and
// decoding.
template <class M>
M roundTrip(const M& m) {
  M out;
  auto st = out.Unmarshal(*m.Marshal());
  EXPECT_TRUE(st.has_value()) << st.error().text();
  return out;
}

// A key is (number << 3 | wire type) written as a varint. So 15 is the last number with a one-byte
// key, 2047 the last with two, 16384 needs three, and 536870911 (2^29 − 1, the largest protobuf
// allows) needs five. Encoding follows field numbers, not declaration order: Number's bytes come
// before Text's. Empty repeated elements and an empty submessage that is present are still
// written, with length 0. The -1 value takes ten bytes as a varint.
TEST(SampleSchemaTest, KeysOfEveryLength) {
  struct Case {
    const char* name;
    sample::SAll m;
    std::string want;
  } cases[] = {
      {"field 1", {.Number = 1}, "08 01"},
      {"field 2 declared first", {.Text = "a", .Number = 1}, "08 01 12 01 61"},
      {"field 15", {.Texts = {"", "b"}}, "7A 00 7A 01 62"},
      {"field 16", {.Numbers = {3}}, "82 01 01 03"},
      {"field 2047", {.Leaf = sample::SLeaf{}}, "FA 7F 00"},
      {"field 2048", {.Leaves = {sample::SLeaf{.ID = 1}}}, "82 80 01 02 08 01"},
      {"field 16384", {.Far = -1}, "80 80 08 FF FF FF FF FF FF FF FF FF 01"},
      {"field 536870911", {.Farthest = "z"}, "FA FF FF FF 0F 01 7A"},
  };
  // Each case is also decoded back, so every key length is checked in both directions.
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.m), c.want) << c.name;
    EXPECT_EQ(roundTrip(c.m), c.m) << c.name;
  }
}

// The five-byte key of field 536870911 must decode into Farthest, not into the unknown-field
// bytes.
TEST(SampleSchemaTest, LargestFieldNumberDecodes) {
  sample::SAll m;
  ASSERT_TRUE(m.Unmarshal(unhex("FA FF FF FF 0F 01 7A")).has_value());
  EXPECT_EQ(m.Farthest, "z");
  // One past the largest number is an unknown field, kept.
  sample::SAll u;
  ASSERT_TRUE(u.Unmarshal(unhex("80 80 80 80 10 01")).has_value());
  EXPECT_EQ(hex(u.XXX_unrecognized), "80 80 80 80 10 01");
}

// String() writes a submessage as Name { ... }, an empty one as { }, and quotes strings. Here
// Middle encodes to seven bytes inside the outer one.
TEST(SampleSchemaTest, NestingSeveralLevels) {
  sample::SOuter o{
      .Middle = sample::SMiddle{.Leaf = sample::SLeaf{.ID = 1}, .Values = {2}},
      .Middles = {sample::SMiddle{}, sample::SMiddle{.Leaf = sample::SLeaf{}}},
      .Name = "n",
  };
  EXPECT_EQ(encode(o), "0A 07 0A 02 08 01 12 01 02 12 00 12 02 0A 00 1A 01 6E");
  EXPECT_EQ(roundTrip(o), o);
  EXPECT_EQ(o.String(), "Middle { Leaf { ID: 1 } Values: 2 } Middles { } Middles { Leaf { } } Name: \"n\"");

  // Input that ends inside a nested field reports "unexpected EOF".
  sample::SOuter bad;
  auto st = bad.Unmarshal(unhex("0A 04 0A 02 08 80"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "unexpected EOF");
  sample::SOuter nestedError;
  // An error raised inside a nested message carries that message's type name after the "proto:"
  // prefix.
  st = nestedError.Unmarshal(unhex("0A 03 0A 01 0C"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "proto: SLeaf: wiretype end group for non-group");
  ASSERT_TRUE(nestedError.Middle && nestedError.Middle->Leaf);  // what was made stays
}

// Unknown fields are kept at the level where they were read and written again at the end of that
// message. DiscardUnknown clears them at every depth: the Middle length falls from 06 to 04 once
// Leaf's two unknown bytes go, and the outer "58 02" disappears as well.
TEST(SampleSchemaTest, UnknownFieldsInDeepRecordsSurvive) {
  sample::SOuter o;
  ASSERT_TRUE(o.Unmarshal(unhex("0A 06 0A 04 08 01 10 05 58 02")).has_value());
  ASSERT_TRUE(o.Middle && o.Middle->Leaf);
  EXPECT_EQ(o.Middle->Leaf->ID, 1);
  EXPECT_EQ(hex(o.Middle->Leaf->XXX_unrecognized), "10 05");
  EXPECT_EQ(hex(o.XXX_unrecognized), "58 02");
  EXPECT_EQ(encode(o), "0A 06 0A 04 08 01 10 05 58 02");
  o.XXX_DiscardUnknown();
  EXPECT_EQ(encode(o), "0A 04 0A 02 08 01");
}

// Fields whose C++ names would clash with the type name, a keyword or a generated method get a
// trailing underscore. Getters are still named Get plus the schema name (Getclass, GetGetSName).
// Size() is 13, the byte count of the encoding above.
TEST(SampleSchemaTest, CollidingNamesGetATrailingUnderscore) {
  sample::SName n{.SName_ = "a", .Size_ = 2, .class_ = "c", .GetSName_ = 4, .Reset_ = "r"};
  EXPECT_EQ(encode(n), "0A 01 61 10 02 1A 01 63 20 04 2A 01 72");
  EXPECT_EQ(n.GetSName(), "a");
  EXPECT_EQ(n.GetSize(), 2);
  EXPECT_EQ(n.Getclass(), "c");
  EXPECT_EQ(n.GetGetSName(), 4);
  EXPECT_EQ(n.GetReset(), "r");
  EXPECT_EQ(n.Size(), 13u);
  // Reset must bring every renamed field back to its default, matching a value-initialised SName.
  n.Reset();
  EXPECT_EQ(n, sample::SName{});
  EXPECT_EQ(sample::SName::kFields[0].name, "SName");  // the schema name stays
  EXPECT_EQ(sample::SName::kFields[2].name, "class");
  EXPECT_EQ(sample::SName::kFields[2].jsonKey, "class");
}

// kFields follows declaration order, so Text, field number 2, comes first. Without a jsontag the
// JSON key is the field name, and an explicit column of "-" still sets hasColumn. A message with
// no fields has an empty table.
TEST(SampleSchemaTest, FieldMetadataComesFromTheOptions) {
  const auto& f = sample::SAll::kFields;
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(f[0].name, "Text");  // declaration order
  EXPECT_EQ(f[0].number, 2);
  EXPECT_EQ(f[0].jsonKey, "text");  // jsontag sets the key, and it is always written
  EXPECT_FALSE(f[0].omitEmpty);
  EXPECT_FALSE(f[0].hasColumn);
  EXPECT_EQ(f[1].name, "Number");
  EXPECT_EQ(f[1].jsonKey, "Number");
  EXPECT_TRUE(f[1].omitEmpty);
  EXPECT_TRUE(f[1].hasColumn);
  EXPECT_EQ(f[1].column, "num");
  EXPECT_EQ(f[6].name, "Far");
  EXPECT_TRUE(f[6].hasColumn);
  EXPECT_EQ(f[6].column, "-");
  EXPECT_EQ(sample::SEmpty::kFields.size(), 0u);
}

// The registry lists the six types in this fixed order. Each type's index equals its position, and
// its descriptor path is that single index.
TEST(SampleSchemaTest, RegisteredUnderBareNamesInOrder) {
  const char* names[] = {"SOuter", "SMiddle", "SLeaf", "SAll", "SName", "SEmpty"};
  auto types = pb::runtime::registeredTypes();
  ASSERT_EQ(types.size(), std::size(names));
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i]->name, names[i]);
    EXPECT_EQ(types[i]->index, static_cast<int>(i));
    EXPECT_EQ(types[i]->make()->Descriptor().path, std::vector<int>{static_cast<int>(i)});
  }
  // Comparing data() pointers shows that the message's descriptor views the file's own descriptor
  // storage rather than a copy of it.
  EXPECT_EQ(sample::SLeaf{}.Descriptor().file.data(), sample::schemaDescriptorSample.data());
}

}  // namespace
