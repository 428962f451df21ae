/*
 * Drives pkgtool.py through the PYTHON3 interpreter to build test packages and to read finished
 * ones back as JSON, then compares those readings. The build step fails if either path macro is
 * missing, so the helpers never run against an unnamed script.
 */
#include "tests/pkg/appstore/package/package_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#if !defined(PKGTOOL_PY) || !defined(PYTHON3)
#error "PKGTOOL_PY must name tests/pkg/appstore/package/pkgtool.py and PYTHON3 the interpreter"
#endif

namespace pkgtest {

bool exists(const std::string& path) {
  struct stat st {};
  // lstat, not stat, so a dangling symbolic link at path still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void makePackage(const std::string& path, const json& entries) {
  std::string layout = path + ".layout.json";
  // The layout file sits beside the package, and pkgtool.py reads its "entries" list.
  writeFile(layout, json{{"entries", entries}}.dump());
  auto r = run(quote(PYTHON3) + " " + quote(PKGTOOL_PY) + " make " + quote(layout) + " " + quote(path));
  // The layout is removed before the status is checked, so a failed make leaves no layout file
  // behind either.
  std::filesystem::remove(layout);
  if (r.status != 0) throw std::runtime_error("pkgtool make failed: " + r.output);
}

void makeManyEntries(const std::string& path, size_t count) {
  auto r = run(quote(PYTHON3) + " " + quote(PKGTOOL_PY) + " make-many " + std::to_string(count) + " " + quote(path));
  if (r.status != 0) throw std::runtime_error("pkgtool make-many failed: " + r.output);
}

std::vector<std::string> pythonNames(const std::string& path) {
  auto r = run(quote(PYTHON3) + " " + quote(PKGTOOL_PY) + " names " + quote(path));
  EXPECT_EQ(r.status, 0) << "python cannot read " << path << ": " << r.output;
  // After a failed read the test is already marked failed, and an empty list lets the caller carry
  // on without parsing the error output as JSON.
  if (r.status != 0) return {};
  return json::parse(r.output).get<std::vector<std::string>>();
}

json dump(const std::string& path) {
  auto r = run(quote(PYTHON3) + " " + quote(PKGTOOL_PY) + " dump " + quote(path));
  EXPECT_EQ(r.status, 0) << "python cannot read " << path << ": " << r.output;
  if (r.status != 0) return json{{"entries", json::array()}, {"testzip", "unreadable"}};
  json j = json::parse(r.output);
  // A null testzip means python's integrity check found no bad entry; otherwise it names the first
  // bad one.
  EXPECT_TRUE(j["testzip"].is_null()) << "python's check fails on entry " << j["testzip"];
  return j;
}

std::vector<std::string> names(const json& dumped) {
  std::vector<std::string> out;
  for (const auto& e : dumped["entries"]) out.push_back(e["name"].get<std::string>());
  return out;
}

void expectCopied(const json& before, const json& after) {
  const auto& b = before["entries"];
  const auto& a = after["entries"];
  // The new package may hold more entries than the old one (the appended sinfs), but never fewer.
  ASSERT_GE(a.size(), b.size());
  for (size_t i = 0; i < b.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i) + " " + b[i]["name"].get<std::string>());
    for (const char* key : {"name", "method", "date_time", "crc", "csize", "usize", "external_attr", "comment",
                            "extra_no_zip64", "stored_sha256", "sha256"})
      EXPECT_EQ(a[i][key], b[i][key]) << key;
    // Bit 0x8 is masked out on both sides, because a rewrite may write sizes in the local header
    // instead of a data descriptor.
    EXPECT_EQ(a[i]["flag"].get<int>() & ~0x8, b[i]["flag"].get<int>() & ~0x8);
  }
}

json plistEntry(const std::string& name, const json& plist, const std::string& format) {
  return json{{"name", name}, {"plist", plist}, {"plist_format", format}};
}

std::string errorText(const util::Status& status) {
  EXPECT_FALSE(status.has_value()) << "expected a failure";
  // On success the test is marked failed and "" is returned, so comparisons against an expected
  // text fail too.
  return status ? std::string() : status.error().text();
}

}  // namespace pkgtest
