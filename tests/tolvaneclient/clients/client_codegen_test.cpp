// Which services get client code, and the names of their records.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "tools/services.h"

namespace {

namespace gp = google::protobuf;

// Builds, in a private pool, a schema whose services appear in the order A (unary), Streams
// (server-streaming), Nested (its reply is a nested message) and KespA (two unary methods), one
// service for each accepted or refused case.
class ServiceSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    gp::FileDescriptorProto proto;
    ASSERT_TRUE(gp::TextFormat::ParseFromString(
        R"pb(
          name: "s.proto"
          syntax: "proto3"
          message_type { name: "Q" }
          message_type {
            name: "R"
            nested_type { name: "Inner" }
          }
          service {
            name: "A"
            method { name: "M" input_type: ".Q" output_type: ".R" }
          }
          service {
            name: "Streams"
            method { name: "Watch" input_type: ".Q" output_type: ".R" server_streaming: true }
          }
          service {
            name: "Nested"
            method { name: "N" input_type: ".Q" output_type: ".R.Inner" }
          }
          service {
            name: "KespA"
            method { name: "K1" input_type: ".R" output_type: ".Q" }
            method { name: "K2" input_type: ".Q" output_type: ".Q" }
          }
        )pb",
        &proto));
    // BuildFile gives null if the text does not resolve; pool is declared before file, so it
    // outlives the descriptors it owns.
    file = pool.BuildFile(proto);
    ASSERT_NE(file, nullptr);
  }

  std::vector<std::string> names(const std::vector<const gp::ServiceDescriptor*>& s) {
    std::vector<std::string> out;
    for (auto* d : s) out.push_back(d->name());
    return out;
  }

  gp::DescriptorPool pool;
  const gp::FileDescriptor* file = nullptr;
};

TEST_F(ServiceSelection, NamedServicesInFileOrder) {
  struct Row {
    std::string param;
    std::vector<std::string> selected;
  };
  // The parameter is a '+'-separated list of service names. The result follows file order, so
  // "KespA+A" gives A first; duplicates collapse, empty pieces are skipped and "" selects nothing.
  const Row rows[] = {
      {"", {}}, {"A", {"A"}}, {"KespA+A", {"A", "KespA"}}, {"A+A+KespA", {"A", "KespA"}}, {"+KespA+", {"KespA"}},
  };
  for (const Row& r : rows) {
    std::vector<const gp::ServiceDescriptor*> out;
    std::string error;
    ASSERT_TRUE(tools::selectServices(file, r.param, &out, &error)) << r.param << ": " << error;
    EXPECT_EQ(names(out), r.selected) << r.param;
  }
}

TEST_F(ServiceSelection, RefusesWhatItCannotGenerate) {
  struct Row {
    std::string param, error;
  };
  // Each refusal names its cause: an unknown service, a streaming method, or a type that is not a
  // top-level message.
  const Row rows[] = {
      {"A+Nope", "clients: no service Nope in s.proto"},
      {"Streams", "clients: /Streams/Watch streams; only unary methods get client code"},
      {"Nested", "clients: /Nested/N uses a message that is not a top-level message of s.proto"},
  };
  for (const Row& r : rows) {
    std::vector<const gp::ServiceDescriptor*> out;
    std::string error;
    EXPECT_FALSE(tools::selectServices(file, r.param, &out, &error)) << r.param;
    EXPECT_EQ(error, r.error);
  }
}

TEST(ClientRecordName, FirstLetterLowerRestUpper) {
  // The first letter is lowered, the rest is uppercased and "Client" is appended, so "KespA"
  // becomes "k" + "ESPA" + "Client".
  const std::pair<const char*, const char*> rows[] = {
      {"A", "aClient"}, {"KespA", "kESPAClient"}, {"B", "bClient"}, {"x", "xClient"}};
  for (auto [service, record] : rows) EXPECT_EQ(tools::clientRecordName(service), record);
}

}  // namespace
