/*
 * Gives each test a fresh folder named Suite.Test, or "unnamed" when no test is running, under the
 * artifacts root. The folder is wiped at construction, errors from removing or creating it are
 * ignored, and the destructor prints its path.
 */
#include "tests/e2e/support/artifacts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace e2e {

Artifacts::Artifacts() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "unnamed";
  dir_ = std::string(E2E_ARTIFACTS_DIR) + "/" + name;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  std::filesystem::create_directories(dir_, ec);
}

Artifacts::~Artifacts() { std::printf("screenshots and program outputs: %s\n", dir_.c_str()); }

bool Artifacts::keep(const std::string& name, const Image& image) const { return image.savePng(path(name + ".png")); }

}  // namespace e2e
