// Test helpers: a private temporary directory, shell commands, archives made by the
// zip and python3 tools, and python3's reading of an archive as JSON (ziptool.py).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

namespace ziptest {

using testsupport::CommandResult;
using testsupport::hex;
using testsupport::noise;
using testsupport::readFile;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

// python3 ziptool.py dump: entries as python's zipfile sees them.
nlohmann::json dump(const std::string& archive);
// python3 ziptool.py make: an archive from a JSON layout ({"entries": [...], "comment": hex}).
void makeWithPython(const nlohmann::json& layout, const std::string& archive);
// python3 ziptool.py make-big: headers announcing a 5 GiB entry.
void makeBig(const std::string& archive);
// python3 ziptool.py make-many: `count` small stored entries; `end` says how the directory
// ends ("zip64", "wrapped", "count=K" or "into-dir", see ziptool.py).
void makeMany(size_t count, const std::string& archive, const std::string& end = "zip64");
// python3 ziptool.py make-shared: `records` central records that all point at one 1 MiB entry.
void makeShared(size_t records, const std::string& archive);

}  // namespace ziptest
