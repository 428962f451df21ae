// Test helpers: a private temporary directory, shell commands, archives made by the
// zip and python3 tools, and python3's reading of an archive as JSON (ziptool.py).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/command.h"

namespace ziptest {

using testsupport::CommandResult;
using testsupport::readFile;
using testsupport::run;

void writeFile(const std::string& path, const std::string& data);
std::string hex(const std::string& bytes);
// Deterministic, poorly compressible bytes.
std::string noise(size_t size, unsigned seed);

// A directory removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// python3 ziptool.py dump: entries as python's zipfile sees them.
nlohmann::json dump(const std::string& archive);
// python3 ziptool.py make: an archive from a JSON layout ({"entries": [...], "comment": hex}).
void makeWithPython(const nlohmann::json& layout, const std::string& archive);
// python3 ziptool.py make-big: headers announcing a 5 GiB entry.
void makeBig(const std::string& archive);

}  // namespace ziptest
