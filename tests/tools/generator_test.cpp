// The plugin run through protoc on schemas it must refuse: each fails with a clear message
// instead of generating code that would encode wrongly.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Result of one protoc run: status is the exit code, or -1 when popen failed or the process did
// not exit normally; output holds stdout and stderr together, because the command ends in 2>&1.
struct ProtocRun {
  int status;
  std::string output;
};

class GeneratorTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of tmpl in place, so tmpl holds the new directory's name
  // afterwards. A failed ASSERT here stops the test before generate can use an empty dir_.
  void SetUp() override {
    char tmpl[] = "/tmp/wendle-gen-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Removes in.proto and the out directory with all it holds, so each test starts from a fresh
  // directory.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes proto to in.proto and runs protoc with the plugin on it. params goes before the colon
  // of --wendle_out, which is how protoc passes a parameter string to a plugin. The -I paths let
  // in.proto resolve inside dir_, the options schema resolve from WENDLE_OPTIONS_DIR and
  // google/protobuf/descriptor.proto resolve from /usr/include, which the "other file" case
  // imports.
  ProtocRun generate(const std::string& proto, const std::string& params = "") {
    { std::ofstream(dir_ / "in.proto") << proto; }
    std::filesystem::create_directories(dir_ / "out");
    std::string cmd = std::string(WENDLE_PROTOC) + " --plugin=protoc-gen-wendle=" + WENDLE_PLUGIN + " -I" +
                      dir_.string() + " -I" + WENDLE_OPTIONS_DIR + " -I/usr/include --wendle_out=" + params + ":" +
                      (dir_ / "out").string() + " " + (dir_ / "in.proto").string() + " 2>&1";
    // status starts at 0 and is overwritten once pclose returns.
    ProtocRun r{};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    // All output is read to EOF before pclose, so the child never stalls on a full pipe while the
    // test waits for it.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    // pclose returns a wait status. A child killed by a signal has no exit code, so it is mapped
    // to -1, which still counts as a failure below.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  std::filesystem::path dir_;
};

// Every case must exit nonzero, print its message and write no header. Only a substring is
// matched, so the plugin may add a prefix such as the file name.
TEST_F(GeneratorTest, RefusesWhatItCannotEncode) {
  struct Case {
    const char* name;
    std::string proto;
    std::string params;
    std::string message;
  } cases[] = {
      {"proto2", "syntax = \"proto2\"; message A { optional int64 X = 1; }", "", "only proto3 schemas are supported"},
      {"package", "syntax = \"proto3\"; package p; message A { int64 X = 1; }", "", "a package name is not supported"},
      {"enum", "syntax = \"proto3\"; enum E { Z = 0; } message A { int64 X = 1; }", "",
       "enumerations and extensions are not supported"},
      {"nested type", "syntax = \"proto3\"; message A { message B { int64 X = 1; } B b = 1; }", "",
       "A: nested types, enumerations, oneofs and extensions are not supported"},
      {"map", "syntax = \"proto3\"; message A { map<string, string> M = 1; }", "",
       "A: nested types, enumerations, oneofs and extensions are not supported"},
      {"oneof", "syntax = \"proto3\"; message A { oneof o { int64 X = 1; string Y = 2; } }", "",
       "A: nested types, enumerations, oneofs and extensions are not supported"},
      {"bytes", "syntax = \"proto3\"; message A { bytes X = 1; }", "", "A.X: field type bytes is not supported"},
      {"int32", "syntax = \"proto3\"; message A { int32 X = 1; }", "", "A.X: field type int32 is not supported"},
      {"unpacked", "syntax = \"proto3\"; message A { repeated int64 X = 1 [packed = false]; }", "",
       "A.X: an unpacked repeated int64 is not supported"},
      // protoc hands the plugin a synthetic oneof for it.
      {"proto3 optional", "syntax = \"proto3\"; message A { optional int64 X = 1; }", "", "oneofs"},
      {"self", "syntax = \"proto3\"; message A { A Next = 1; }", "",
       "A: a message that contains itself is not supported"},
      {"cycle", "syntax = \"proto3\"; message A { B b = 1; } message B { repeated A a = 1; }", "",
       "a message that contains itself is not supported"},
      {"runtime name", "syntax = \"proto3\"; message skipD { int64 X = 1; }", "",
       "skipD: the name is taken by the message runtime"},
      {"keyword name", "syntax = \"proto3\"; message union { int64 X = 1; }", "",
       "union: the name is taken by the message runtime"},
      {"other file",
       "syntax = \"proto3\"; import \"google/protobuf/descriptor.proto\"; "
       "message A { google.protobuf.FileOptions o = 1; }",
       "", "A.o: only top-level messages of the same file may be nested"},
      {"parameter", "syntax = \"proto3\"; message A { int64 X = 1; }", "colour=red", "unknown parameter colour"},
  };
  // The cases share one dir_ and one out directory because SetUp runs once per TEST_F. A header
  // written by any earlier case would stay there and make every later case fail the exists check
  // too.
  for (const Case& c : cases) {
    ProtocRun r = generate(c.proto, c.params);
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << ": " << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "in.pb.h")) << c.name;
  }
}

TEST_F(GeneratorTest, WritesHeaderAndSourceUnderTheGivenNamespace) {
  ProtocRun r = generate("syntax = \"proto3\"; message A { int64 X = 1; }", "namespace=other,include=some/dir");
  // ASSERT stops here so that the files below are never read when protoc failed and may not exist.
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream h(dir_ / "out" / "in.pb.h");
  std::ifstream s(dir_ / "out" / "in.pb.cpp");
  std::string header((std::istreambuf_iterator<char>(h)), {});
  std::string source((std::istreambuf_iterator<char>(s)), {});
  EXPECT_NE(header.find("namespace other {"), std::string::npos);
  EXPECT_NE(header.find("schemaDescriptorIn;"), std::string::npos);
  EXPECT_NE(source.find("#include \"some/dir/in.pb.h\""), std::string::npos);
}

}  // namespace
