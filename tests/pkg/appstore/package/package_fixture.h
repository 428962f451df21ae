// Helpers of the package tests: packages made by python's zipfile or by `zip`, and
// python's reading of a finished package (pkgtool.py) as JSON.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/appstore/records.h"
#include "pkg/util/error.h"
#include "tests/support/command.h"

namespace pkgtest {

using nlohmann::json;

using testsupport::CommandResult;
using testsupport::hex;
using testsupport::quote;
using testsupport::readFile;
using testsupport::run;
using testsupport::writeFile;

bool exists(const std::string& path);

// pkgtool.py make: a package from a list of entry layouts (see pkgtool.py).
void makePackage(const std::string& path, const json& entries);
// pkgtool.py make-many: a package of `count` entries, an Info.plist first (see pkgtool.py).
void makeManyEntries(const std::string& path, size_t count);
// pkgtool.py names: the entry names as python reads them; fails the test when python cannot.
std::vector<std::string> pythonNames(const std::string& path);
// pkgtool.py dump: every entry as python reads it; fails the test when python cannot.
json dump(const std::string& path);
// The names of the dumped entries, in order.
std::vector<std::string> names(const json& dumped);

// Expects after[i] to be a raw copy of before[i] for every entry of before: same name,
// method, flags (the data-descriptor bit aside), DOS date, CRC-32, sizes, attributes,
// comment, extra field (Zip64 blocks aside), stored bytes and content.
void expectCopied(const json& before, const json& after);

// An entry layout whose content is the property list of a JSON object.
json plistEntry(const std::string& name, const json& plist, const std::string& format = "xml");
// The text of a failed status; "" (and a test failure) when it succeeded.
std::string errorText(const util::Status& status);

// Sinf data as bytes that are not text.
inline std::string sinfBytes(unsigned seed, size_t size = 300) { return testsupport::noise(size, seed); }

}  // namespace pkgtest
