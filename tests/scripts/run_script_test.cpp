// scripts/run in a folder of its own, with dpkg-query and CMake stood in for by small scripts
// that build a development backend and an application which only print a line: what a user
// sees on the terminal, stage by stage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::quote;

void writeScript(const std::string& path, const std::string& text) {
  testsupport::writeFile(path, "#!/bin/sh\n" + text);
  ::chmod(path.c_str(), 0755);
}

class RunScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"scripts", "bin"}) std::filesystem::create_directory(root / d);
    const std::filesystem::path scripts = SCRIPTS_DIR;
    for (const char* s : {"run", "setup"})
      std::filesystem::copy_file(scripts / s, std::filesystem::path(root.path()) / "scripts" / s);
    writeScript(root / "bin/dpkg-query", "printf 'install ok installed'\n");
    // CMake: configuring talks a lot; building prints the build tool's progress and makes the
    // two programs.
    writeScript(root / "bin/cmake",
                "if [ \"$1\" != --build ]; then\n"
                "  echo '-- The CXX compiler identification is GNU 12.2.0'\n"
                "  [ -z \"$FAIL_CONFIGURE\" ] || { echo 'CMake Error: no compiler'; exit 1; }\n"
                "  echo '-- Configuring done'; exit 0\n"
                "fi\n"
                "mkdir -p build-run/app build-run/devbackend\n"
                "printf '#!/bin/sh\\necho the window ran\\n' > build-run/app/wendlecroft\n"
                "printf '#!/bin/sh\\ntrap \"exit 0\" TERM\\necho listening on 127.0.0.1:28444\\n"
                "while :; do sleep 0.1; done\\n' > build-run/devbackend/devbackend\n"
                "chmod +x build-run/app/wendlecroft build-run/devbackend/devbackend\n"
                "echo '[1/2] Building CXX object app/CMakeFiles/wendlecroft.dir/main.cpp.o'\n"
                "echo '[2/2] Linking CXX executable app/wendlecroft'\n");
  }
  testsupport::CommandResult run(const std::string& env = "") {
    return testsupport::run("cd " + quote(root.path()) + " && " + env + " PATH=" + quote(root / "bin") +
                            ":\"$PATH\" bash scripts/run </dev/null");
  }
  static std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  testsupport::TempDir root;
};

TEST_F(RunScriptTest, SaysWhatItDoesStageByStageAndShowsTheBuildsProgress) {
  auto r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<std::string> expected = {
      "scripts/run: checking the Debian packages, installing what is missing (scripts/setup)",
      "scripts/run: configuring the build in build-run/ for the development backend (CMake; a first run makes its "
      "keys)",
      "scripts/run: building the application and the development backend in build-run/ (",
      "[1/2] Building CXX object app/CMakeFiles/wendlecroft.dir/main.cpp.o",
      "[2/2] Linking CXX executable app/wendlecroft",
      "scripts/run: starting the development backend on 127.0.0.1:28444 (its e-mailed codes show here)",
      "listening on 127.0.0.1:28444",
      "scripts/run: starting the window",
      "the window ran",
  };
  auto got = lines(r.output);
  ASSERT_EQ(got.size(), expected.size()) << r.output;
  for (size_t i = 0; i < expected.size(); i++) EXPECT_TRUE(got[i].starts_with(expected[i])) << got[i];
  // What CMake said while configuring stays in its log.
  EXPECT_NE(testsupport::readFile(root / "build-run/configure.log").find("-- Configuring done"), std::string::npos);
}

TEST_F(RunScriptTest, AStageThatFailsShowsItsOutputAndStops) {
  auto r = run("FAIL_CONFIGURE=1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("CMake Error: no compiler"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("scripts/run: failed (the output above is in build-run/configure.log)"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("building"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("starting"), std::string::npos) << r.output;
}

}  // namespace
