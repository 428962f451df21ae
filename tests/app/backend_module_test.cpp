// The backend module as the application programs load it: the real module of this build, and
// the files it must refuse with an error that names them.
#include <gtest/gtest.h>

#include <fstream>

#include "app/backend_module.h"
#include "app/settings.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

TEST(BackendModule, TheModuleOfThisBuildMakesAClientWithTheProgramsSettings) {
  // This program exports nothing, as the application programs do not: a module that needed a
  // symbol of the program's would not load at all. The settings go in as a parameter.
  auto module = loadBackendModule(WENDLECROFT_BACKEND_MODULE);
  ASSERT_TRUE(module) << module.error().text();
  EXPECT_EQ(module->version, kBackendModuleVersion);
  const auto& s = app::settings::current();
  auto client = module->newKespClient({.endpoints = s.backendEndpoints, .serverName = s.backendServerName});
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_NE(*client, nullptr);
}

TEST(BackendModule, FilesThatAreNoModuleOfThisBuildAreRefusedByName) {
  testsupport::TempDir dir;
  const std::string notElf = dir.path() + "/libwendlecroft_backend.so";
  std::ofstream(notElf) << "not a library";
  struct Case {
    std::string path;
    std::string text;  // the error text begins with it
  };
  const Case cases[] = {
      {dir.path() + "/missing.so", "cannot load " + dir.path() + "/missing.so: "},
      {notElf, "cannot load " + notElf + ": "},
      {FIXTURE_WITHOUT_ENTRY, FIXTURE_WITHOUT_ENTRY " has no function wendlecroft_backend_module"},
      {FIXTURE_OTHER_BUILD, FIXTURE_OTHER_BUILD " is of another build"},
  };
  for (const auto& c : cases) {
    auto module = loadBackendModule(c.path);
    ASSERT_FALSE(module) << c.path;
    EXPECT_EQ(module.error().text().rfind(c.text, 0), 0u) << module.error().text();
  }
}

}  // namespace
}  // namespace app
