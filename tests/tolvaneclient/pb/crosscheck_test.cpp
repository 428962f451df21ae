// Every message type of d.proto against libprotobuf: random records built through reflection
// on our registered descriptor must come out of our decoder and encoder unchanged, byte for
// byte, unknown fields included; plus the registry, Descriptor and the embedded schema.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <set>
#include <string>

#include "tests/tolvaneclient/pb/hex.h"
#include "tolvaneclient/pb/d.pb.h"
#include "tolvaneclient/pb/registry.h"

namespace {

namespace gp = google::protobuf;
using gp::util::MessageDifferencer;

// Fills any libprotobuf message through its reflection interface with values drawn from one
// std::mt19937_64, so the same seed always yields the same record. Only int64, string and message
// fields are handled, and a field of any other type fails the test. Besides the declared fields it
// adds random unknown fields, which our decoder and encoder must carry through unchanged.
class RandomFiller {
 public:
  // Equal seeds give equal value sequences, so a failing record can be rebuilt from the seed of
  // its loop.
  explicit RandomFiller(uint32_t seed) : rng_(seed) {}

  // Walks the declared fields in declaration order, then appends unknown fields; depth counts the
  // nesting of the current message and starts at 0 for the top-level record.
  void fill(gp::Message& m, int depth) {
    const gp::Descriptor* d = m.GetDescriptor();
    const gp::Reflection* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
      const gp::FieldDescriptor* f = d->field(i);
      if (f->is_repeated()) {
        // Zero to three elements, so empty repeated fields come up as often as one, two or three
        // elements.
        int n = pick(0, 3);
        for (int k = 0; k < n; ++k) {
          switch (f->type()) {
            case gp::FieldDescriptor::TYPE_INT64:
              r->AddInt64(&m, f, int64());
              break;
            case gp::FieldDescriptor::TYPE_STRING:
              r->AddString(&m, f, text());
              break;
            case gp::FieldDescriptor::TYPE_MESSAGE:
              // AddMessage appends a fresh element, which is then filled one level deeper.
              fill(*r->AddMessage(&m, f), depth + 1);
              break;
            default:
              // FAIL returns only from this call of fill; the calls above it keep filling.
              FAIL() << "unexpected field type in " << f->full_name();
          }
        }
      } else if (pick(0, 3) != 0) {
        // Reached three times in four, since pick(0, 3) is 0 in one case of four; the other
        // quarter leaves the field unset, so absent fields are tested too.
        switch (f->type()) {
          case gp::FieldDescriptor::TYPE_INT64:
            r->SetInt64(&m, f, int64());
            break;
          case gp::FieldDescriptor::TYPE_STRING:
            r->SetString(&m, f, text());
            break;
          case gp::FieldDescriptor::TYPE_MESSAGE:
            // Nested singular records stop at depth 4: at that depth the field is left untouched
            // and stays absent.
            if (depth < 4) fill(*r->MutableMessage(&m, f), depth + 1);
            break;
          default:
            FAIL() << "unexpected field type in " << f->full_name();
        }
      }
    }
    // Fields the message does not declare, of every wire type.
    gp::UnknownFieldSet* u = r->MutableUnknownFields(&m);
    // Zero to three unknown fields per message, nested messages included.
    int n = pick(0, 3);
    for (int k = 0; k < n; ++k) {
      // A pick from 1 to 3000 is moved up past every declared number it hits, so an unknown field
      // never shares a number with a known one; if 5 and 6 are declared and 7 is not, a pick of 5
      // becomes 7. Numbers above 15 need a two-byte key.
      int number = pick(1, 3000);
      while (d->FindFieldByNumber(number)) ++number;
      // One of five wire forms, each in one case of five: varint, fixed32, fixed64,
      // length-delimited or group.
      switch (pick(0, 4)) {
        case 0:
          u->AddVarint(number, static_cast<uint64_t>(int64()));
          break;
        case 1:
          u->AddFixed32(number, static_cast<uint32_t>(rng_()));
          break;
        case 2:
          u->AddFixed64(number, rng_());
          break;
        case 3:
          u->AddLengthDelimited(number, text());
          break;
        case 4: {
          // Every group holds the same two entries, varint 7 under number 1 and the text "in"
          // under number 2, so groups differ only in their own number.
          gp::UnknownFieldSet* g = u->AddGroup(number);
          g->AddVarint(1, 7);
          g->AddLengthDelimited(2, "in");
          break;
        }
      }
    }
  }

 private:
  // Both bounds are inclusive, as std::uniform_int_distribution defines them.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Five buckets of equal weight: -2 to 2, whose negatives take ten-byte varints; 0 to 200, which
  // straddles the one- to two-byte boundary between 127 and 128; the two lowest and the two
  // highest int64 values; and any 64-bit pattern.
  int64_t int64() {
    switch (pick(0, 4)) {
      case 0:
        return pick(-2, 2);
      case 1:
        return pick(0, 200);
      case 2:
        return INT64_MIN + pick(0, 1);
      case 3:
        return INT64_MAX - pick(0, 1);
      default:
        return static_cast<int64_t>(rng_());
    }
  }
  // Empty one time in three, otherwise 1 to 140 printable ASCII characters from 0x20 to 0x7E, so
  // every string is valid UTF-8; lengths above 127 need a two-byte length prefix.
  std::string text() {
    std::string s(static_cast<size_t>(pick(0, 2) == 0 ? 0 : pick(1, 140)), ' ');
    for (char& c : s) c = static_cast<char>(pick(0x20, 0x7E));
    return s;
  }
  std::mt19937_64 rng_;
};

// Copies the registry's span into a vector the tests can loop over and index.
std::vector<const pb::runtime::MessageType*> allTypes() {
  auto span = pb::runtime::registeredTypes();
  return {span.begin(), span.end()};
}

// For each registered type and 25 seeds, one random record goes from libprotobuf's bytes through
// our decoder and encoder and back into libprotobuf, and is checked against the original dynamic
// message at each step.
TEST(CrossCheckTest, RandomRecordsAgreeWithLibprotobuf) {
  auto types = allTypes();
  ASSERT_FALSE(types.empty());
  for (const auto* type : types) {
    SCOPED_TRACE(std::string(type->name));
    for (uint32_t seed = 1; seed <= 25; ++seed) {
      // The seed mixes loop seed and type index: for seed 2 of the type at index 12 it is 2 * 7919
      // + 12 = 15850. While indexes stay below 7919, every pair of type and seed gets its own
      // value.
      RandomFiller filler(seed * 7919 + static_cast<uint32_t>(type->index));
      auto want = pb::runtime::newDynamic(type->name);
      ASSERT_NE(want, nullptr);
      filler.fill(*want, 0);
      // libprotobuf's encoding is the reference for every byte comparison below.
      const std::string bytes = want->SerializeAsString();

      // Bytes written by libprotobuf decode into a record ...
      auto ours = type->make();
      // Failure comes back as a result without a value, whose error text is printed.
      auto st = ours->Unmarshal(bytes);
      ASSERT_TRUE(st.has_value()) << st.error().text();
      // ... that holds the same fields ...
      auto back = pb::runtime::newDynamic(type->name);
      // ToDynamic copies our record into a libprotobuf message, so MessageDifferencer can compare
      // the two field by field.
      ours->ToDynamic(*back);
      EXPECT_TRUE(MessageDifferencer::Equals(*want, *back)) << want->ShortDebugString() << "\n vs \n"
                                                            << back->ShortDebugString();
      // ... and encodes to the very same bytes, which libprotobuf reads back as equal.
      auto encoded = ours->Marshal();
      ASSERT_TRUE(encoded.has_value());
      // Hex strings make a mismatch print as readable bytes.
      EXPECT_EQ(pbtest::hex(*encoded), pbtest::hex(bytes));
      // Size must agree with the length libprotobuf wrote, not only with our own Marshal.
      EXPECT_EQ(ours->Size(), bytes.size());
      auto parsed = pb::runtime::newDynamic(type->name);
      // libprotobuf, parsing our bytes, must arrive at a record equal to the original.
      ASSERT_TRUE(parsed->ParseFromString(*encoded));
      EXPECT_TRUE(MessageDifferencer::Equals(*want, *parsed));
      // Our own bytes decode to an equal record.
      auto again = type->make();
      ASSERT_TRUE(again->Unmarshal(*encoded).has_value());
      // Decoding our own bytes into a second record must give a record equal under the runtime's
      // Equals, with no libprotobuf involved.
      EXPECT_TRUE(again->Equals(*ours));
      // The text form is one line; without unknown fields (which the text parser cannot
      // read) the runtime's text parser reads it back as equal.
      EXPECT_EQ(ours->String().find('\n'), std::string::npos);
      {
        // A fresh record decoded from the same bytes loses its unknown fields here, so ours keeps
        // them for the deterministic and discard checks below.
        auto known = type->make();
        ASSERT_TRUE(known->Unmarshal(bytes).has_value());
        known->XXX_DiscardUnknown();
        std::string text = known->String();
        auto fromText = pb::runtime::newDynamic(type->name);
        ASSERT_TRUE(gp::TextFormat::ParseFromString(text, fromText.get())) << text;
        auto knownWant = pb::runtime::newDynamic(type->name);
        // A copy, so want still holds its unknown fields after this block.
        knownWant->CopyFrom(*want);
        knownWant->DiscardUnknownFields();
        EXPECT_TRUE(MessageDifferencer::Equals(*knownWant, *fromText)) << text;
      }
      // The runtime's deterministic encoder agrees as well.
      auto det = ours->XXX_Marshal("", true);
      ASSERT_TRUE(det.has_value());
      EXPECT_EQ(*det, bytes);
      // Dropping unknown fields matches libprotobuf's walk.
      ours->XXX_DiscardUnknown();
      want->DiscardUnknownFields();
      auto stripped = pb::runtime::newDynamic(type->name);
      ours->ToDynamic(*stripped);
      EXPECT_TRUE(MessageDifferencer::Equals(*want, *stripped));
      // Marshal's result is read without a check; it must match libprotobuf's encoding of the
      // stripped message.
      EXPECT_EQ(*ours->Marshal(), want->SerializeAsString());
    }
  }
}

// Packed int64 runs of every varint length, alone, together and long, against libprotobuf.
TEST(CrossCheckTest, PackedRunsAgreeWithLibprotobuf) {
  // Zero, one, the two negatives nearest zero and both extremes of int64.
  std::vector<int64_t> edges = {0, 1, -1, -2, INT64_MIN, INT64_MAX};
  // For each bits value, b - 1 is the largest value of bits/7 varint bytes, b the smallest value
  // of one byte more, and -b a negative, which takes ten bytes; at bits 7 these are 127 (one
  // byte), 128 (two bytes) and -128.
  for (int bits = 7; bits <= 56; bits += 7) {  // 2^63 - 1 and -2^63 are among the edges above
    const int64_t b = int64_t{1} << bits;
    edges.insert(edges.end(), {b - 1, b, -b});
  }
  // Lists under test: empty, all edges in one run, each edge alone, a long mixed run and two long
  // runs of a single value.
  std::vector<std::vector<int64_t>> lists = {{}, edges};
  for (int64_t e : edges) lists.push_back({e});
  std::vector<int64_t> mixed;
  // One element in seven comes from edges, cycling through them; the others follow i * 7919 -
  // 300000, which gives -292081 at i = 1, -6997 at i = 37 and 922 at i = 38, so the run crosses
  // from negative to positive values.
  for (int i = 0; i < 1000; ++i)
    mixed.push_back(i % 7 == 0 ? edges[static_cast<size_t>(i) % edges.size()] : i * 7919LL - 300000);
  lists.push_back(mixed);
  // A thousand -1s make a 10000-byte run and a thousand 127s a 1000-byte run of one-byte values;
  // each length needs a two-byte prefix.
  lists.push_back(std::vector<int64_t>(1000, -1));
  lists.push_back(std::vector<int64_t>(1000, 127));

  for (const auto& list : lists) {
    // A one-value list is labelled with its value, any other list with its element count.
    SCOPED_TRACE(list.size() == 1 ? std::to_string(list[0]) : std::to_string(list.size()) + " elements");
    auto want = pb::runtime::newDynamic("UserListQuery");
    ASSERT_NE(want, nullptr);
    const gp::FieldDescriptor* f = want->GetDescriptor()->FindFieldByName("IDList");
    ASSERT_NE(f, nullptr);
    // Token "t" is set on both sides, so the packed field follows another field instead of
    // starting the bytes.
    want->GetReflection()->SetString(want.get(), want->GetDescriptor()->FindFieldByName("Token"), "t");
    for (int64_t v : list) want->GetReflection()->AddInt64(want.get(), f, v);
    const std::string bytes = want->SerializeAsString();

    // The same list goes straight into the generated record, with no reflection involved.
    pb::UserListQuery ours{.Token = "t", .IDList = list};
    EXPECT_EQ(ours.Size(), bytes.size());
    auto encoded = ours.Marshal();
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(pbtest::hex(*encoded), pbtest::hex(bytes));

    pb::UserListQuery back;
    ASSERT_TRUE(back.Unmarshal(bytes).has_value());
    EXPECT_EQ(back.IDList, list);
    // A second run appends, as it does for libprotobuf.
    ASSERT_TRUE(back.Unmarshal(bytes).has_value());
    auto twice = pb::runtime::newDynamic("UserListQuery");
    ASSERT_TRUE(twice->ParseFromString(bytes + bytes));
    auto backDynamic = pb::runtime::newDynamic("UserListQuery");
    back.ToDynamic(*backDynamic);
    EXPECT_TRUE(MessageDifferencer::Equals(*twice, *backDynamic));
  }
}

// One filler fills a and then b, so the two records differ. Both sides merge b into a, ours on
// records decoded from libprotobuf's bytes, and the merged results must match.
TEST(CrossCheckTest, MergeAgreesWithLibprotobuf) {
  for (const auto* type : allTypes()) {
    SCOPED_TRACE(std::string(type->name));
    // The seed depends only on the type index, so each type merges one fixed pair of records.
    RandomFiller filler(static_cast<uint32_t>(type->index) + 1000);
    auto a = pb::runtime::newDynamic(type->name);
    auto b = pb::runtime::newDynamic(type->name);
    filler.fill(*a, 0);
    filler.fill(*b, 0);
    auto ra = type->make();
    auto rb = type->make();
    ASSERT_TRUE(ra->Unmarshal(a->SerializeAsString()).has_value());
    ASSERT_TRUE(rb->Unmarshal(b->SerializeAsString()).has_value());
    ASSERT_TRUE(ra->MergeFrom(*rb));
    a->MergeFrom(*b);
    auto merged = pb::runtime::newDynamic(type->name);
    ra->ToDynamic(*merged);
    EXPECT_TRUE(MessageDifferencer::Equals(*a, *merged));
  }
}

// Each registry entry's index is its position in d.proto, and its name is the bare schema name.
// Both lookups by name must lead back to that entry and to that descriptor.
TEST(RegistryTest, EveryMessageUnderItsBareNameInSchemaOrder) {
  const gp::FileDescriptor* file = pb::runtime::descriptorPool().FindFileByName("d.proto");
  ASSERT_NE(file, nullptr);
  // With no package, a message's full name is its bare name.
  EXPECT_TRUE(file->package().empty());
  auto types = allTypes();
  ASSERT_EQ(types.size(), static_cast<size_t>(file->message_type_count()));
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i]->index, static_cast<int>(i));
    EXPECT_EQ(types[i]->name, file->message_type(static_cast<int>(i))->name());
    EXPECT_EQ(pb::runtime::findType(types[i]->name), types[i]);
    EXPECT_EQ(pb::runtime::findDescriptor(types[i]->name), file->message_type(static_cast<int>(i)));
  }
  // Fixed positions that pin the order; a message added or moved in the schema shifts them.
  struct Case {
    const char* name;
    int index;
  } cases[] = {{"Server1", 0},
               {"Token", 12},
               {"Empty", 13},
               {"TimeO", 26},
               {"KespUser", 153},
               {"KespSigninSendCodeI", 154},
               {"KespSigninI", 155},
               {"KespDeleteSendCodeI", 156},
               {"KespDeleteAccountI", 157}};
  for (const Case& c : cases) {
    const auto* t = pb::runtime::findType(c.name);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->index, c.index) << c.name;
  }
  // Lookup takes the exact bare name only: an unknown name, a leading dot or other letter case all
  // give nullptr.
  EXPECT_EQ(pb::runtime::findType("Nope"), nullptr);
  EXPECT_EQ(pb::runtime::findType(".Token"), nullptr);
  EXPECT_EQ(pb::runtime::findType("token"), nullptr);
  // The dependency options.proto is loaded into the same pool.
  EXPECT_NE(pb::runtime::descriptorPool().FindFileByName("options.proto"), nullptr);
}

// Descriptor() returns the embedded schema bytes together with a one-element path holding the
// type's index in the file.
TEST(RegistryTest, DescriptorGivesTheSchemaAndThePosition) {
  EXPECT_EQ(pb::Token{}.Descriptor().path, std::vector<int>{12});
  EXPECT_EQ(pb::KespUser{}.Descriptor().path, std::vector<int>{153});
  EXPECT_EQ(pb::Server1{}.Descriptor().path, std::vector<int>{0});
  for (const auto* type : allTypes()) {
    auto info = type->make()->Descriptor();
    EXPECT_EQ(info.path, std::vector<int>{type->index}) << type->name;
    // Equal data pointers show that the span refers to schemaDescriptorD's own storage.
    EXPECT_EQ(info.file.data(), pb::schemaDescriptorD.data()) << "shared, not copied";
    EXPECT_EQ(info.file.size(), pb::schemaDescriptorD.size());
  }
}

// Inflates one gzip member into a 1 MiB buffer in a single call; 16 + MAX_WBITS makes zlib expect
// a gzip header and trailer instead of a zlib stream. A schema larger than the buffer would not
// reach Z_STREAM_END and would fail the check.
std::string gunzip(std::span<const uint8_t> in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  // 1 << 20 bytes, cut down to total_out once inflation ends.
  std::string out(1 << 20, '\0');
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  // Input left after the end of the stream would be trailing data, such as a second member.
  EXPECT_EQ(z.avail_in, 0u) << "one gzip member";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// The embedded schema must be a single gzip member with a fixed header, holding the
// FileDescriptorProto of d.proto.
TEST(SchemaDescriptorTest, OneGzipMemberOfTheSerializedSchema) {
  const auto& gz = pb::schemaDescriptorD;
  ASSERT_GT(gz.size(), 10u);
  // 1F 8B mark the start of a gzip stream.
  EXPECT_EQ(gz[0], 0x1F);
  EXPECT_EQ(gz[1], 0x8B);
  EXPECT_EQ(gz[2], 8);                          // deflate
  EXPECT_EQ(gz[3], 0);                          // no name, comment or extra
  EXPECT_EQ(gz[4] | gz[5] | gz[6] | gz[7], 0);  // modification time 0
  EXPECT_EQ(gz[8], 2);                          // highest compression level

  gp::FileDescriptorProto proto;
  // The inflated bytes must parse as a FileDescriptorProto.
  ASSERT_TRUE(proto.ParseFromString(gunzip(gz)));
  EXPECT_EQ(proto.name(), "d.proto");
  EXPECT_FALSE(proto.has_package());
  EXPECT_EQ(proto.syntax(), "proto3");
  ASSERT_EQ(proto.dependency_size(), 1);
  EXPECT_EQ(proto.dependency(0), "options.proto");
  EXPECT_FALSE(proto.has_source_code_info());
  EXPECT_GT(proto.service_size(), 0);
  // Each field's json_name must equal its field name, in every message.
  for (const auto& m : proto.message_type())
    for (const auto& f : m.field()) EXPECT_EQ(f.json_name(), f.name()) << m.name();
  // The field options stay in the descriptor.
  const gp::Descriptor* user = pb::runtime::findDescriptor("KespUser");
  ASSERT_NE(user, nullptr);
  // The extension that carries the field tags is found in the pool under its full name.
  const gp::FieldDescriptor* ext = pb::runtime::descriptorPool().FindExtensionByName("wendlecroft.moretags");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->number(), 65006);
  const auto& opts = user->FindFieldByName("TokenListString")->options();
  std::string printed;
  gp::TextFormat::PrintToString(opts, &printed);
  // The option shows up by number, 65006, with the text db:"TokenList", escaped once by the text
  // form and once more by the C++ literal.
  EXPECT_NE(printed.find("65006: \"db:\\\"TokenList\\\"\""), std::string::npos) << printed;
}

}  // namespace
