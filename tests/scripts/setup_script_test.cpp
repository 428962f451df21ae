// scripts/setup against a dpkg database of the test's own (the real dpkg-query reads the one
// that DPKG_ADMINDIR names), with apt-get and sudo stood in for by scripts that write down what
// they were asked: which packages it counts as present and which it has apt-get install.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::quote;

class SetupScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(root / "bin");
    std::filesystem::create_directory(root / "dpkg");
    const auto tool = [&](const std::string& name, const std::string& text) {
      testsupport::writeFile(root / ("bin/" + name), "#!/bin/sh\n" + text);
      ::chmod((root / ("bin/" + name)).c_str(), 0755);
    };
    tool("apt-get", "echo \"apt-get $*\" >>\"$APT_LOG\"\n");
    tool("sudo", "exec \"$@\"\n");
  }
  // A dpkg status file with a stanza for each package, given as "name" (installed) or as
  // "name|<field>: <value>|..." with fields that are added or, for Status, replace the default.
  void writeDatabase(const std::vector<std::string>& packages) {
    std::string text;
    for (const std::string& p : packages) {
      std::vector<std::string> parts;
      std::istringstream in(p);
      for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
      std::string status = "install ok installed", fields;
      for (size_t i = 1; i < parts.size(); i++) {
        if (parts[i].starts_with("Status: "))
          status = parts[i].substr(8);
        else
          fields += parts[i] + "\n";
      }
      text += "Package: " + parts[0] + "\nStatus: " + status + "\nArchitecture: amd64\n" + fields +
              "Version: 1\nMaintainer: m\nDescription: d\n\n";
    }
    testsupport::writeFile(root / "dpkg/status", text);
  }
  struct Result {
    int status;
    std::string output, apt;  // what apt-get was asked, a line each
  };
  Result setup() {
    std::filesystem::remove(root / "apt.log");
    auto r = testsupport::run("DPKG_ADMINDIR=" + quote(root / "dpkg") + " APT_LOG=" + quote(root / "apt.log") +
                              " PATH=" + quote(root / "bin") + ":\"$PATH\" bash " + quote(SCRIPTS_DIR "/setup") +
                              " </dev/null");
    std::string apt;
    if (std::filesystem::exists(root / "apt.log")) apt = testsupport::readFile(root / "apt.log");
    return {r.status, r.output, apt};
  }
  static std::string installLine(const std::vector<std::string>& packages) {
    std::string line = "apt-get install -y --no-install-recommends";
    for (const auto& p : packages) line += " " + p;
    return "apt-get update\n" + line + "\n";
  }
  testsupport::TempDir root;
};

TEST_F(SetupScriptTest, InstallsWhatTheDatabaseDoesNotHaveInstalledAndNothingElse) {
  // With no package known, every package goes to apt-get: the list that the rows start from.
  writeDatabase({});
  auto all = setup();
  ASSERT_EQ(all.status, 0) << all.output;
  const std::string prefix = "apt-get update\napt-get install -y --no-install-recommends ";
  ASSERT_TRUE(all.apt.starts_with(prefix) && all.apt.ends_with("\n")) << all.apt;
  std::vector<std::string> packages;
  std::istringstream names(all.apt.substr(prefix.size()));
  for (std::string p; names >> p;) packages.push_back(p);
  ASSERT_NE(std::find(packages.begin(), packages.end(), "cmake"), packages.end()) << all.apt;
  ASSERT_GE(packages.size(), 3u);
  const std::string first = packages.front(), middle = packages[packages.size() / 2], last = packages.back();

  // Every package but the ones in `except`, each as `as` makes its stanza.
  const auto allBut = [&](std::vector<std::string> except, std::function<std::string(const std::string&)> as) {
    std::vector<std::string> v;
    for (const auto& p : packages)
      if (std::find(except.begin(), except.end(), p) == except.end()) v.push_back(as ? as(p) : p);
    return v;
  };
  const auto with = [&](const std::string& name, const std::string& field) {
    return [=](const std::string& p) { return p == name ? p + "|" + field : p; };
  };
  struct Row {
    const char* what;
    std::vector<std::string> database;
    std::vector<std::string> installed;  // what apt-get is asked to install
  };
  const std::vector<Row> rows = {
      {"every package installed", allBut({}, nullptr), {}},
      {"every package installed for one architecture only (Multi-Arch: same)",
       allBut({}, [](const std::string& p) { return p + "|Multi-Arch: same"; }),
       {}},
      {"one package on hold, installed", allBut({}, with(middle, "Status: hold ok installed")), {}},
      {"one package that dpkg does not know", allBut({middle}, nullptr), {middle}},
      {"the first and the last package unknown to dpkg", allBut({first, last}, nullptr), {first, last}},
      {"one package removed, its configuration kept",
       allBut({}, with(middle, "Status: deinstall ok config-files")),
       {middle}},
      {"one package unpacked but not configured", allBut({}, with(middle, "Status: install ok unpacked")), {middle}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    writeDatabase(row.database);
    auto r = setup();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.apt, row.installed.empty() ? "" : installLine(row.installed)) << r.output;
  }
}

}  // namespace
