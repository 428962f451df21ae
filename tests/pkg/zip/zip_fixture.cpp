#include "tests/pkg/zip/zip_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#if !defined(ZIPTOOL_PY) || !defined(PYTHON3)
#error "ZIPTOOL_PY must name tests/pkg/zip/ziptool.py and PYTHON3 the interpreter"
#endif

namespace ziptest {

namespace {

void ziptool(const std::string& args) {
  auto r = run(std::string("'") + PYTHON3 + "' '" + ZIPTOOL_PY + "' " + args);
  if (r.status != 0) throw std::runtime_error("ziptool " + args + " failed: " + r.output);
}

}  // namespace

nlohmann::json dump(const std::string& archive) {
  auto r = run(std::string("'") + PYTHON3 + "' '" + ZIPTOOL_PY + "' dump '" + archive + "'");
  if (r.status != 0) throw std::runtime_error("ziptool dump failed: " + r.output);
  return nlohmann::json::parse(r.output);
}

void makeWithPython(const nlohmann::json& layout, const std::string& archive) {
  std::string layoutPath = archive + ".layout.json";
  writeFile(layoutPath, layout.dump());
  ziptool("make '" + layoutPath + "' '" + archive + "'");
}

void makeBig(const std::string& archive) { ziptool("make-big '" + archive + "'"); }

void makeMany(size_t count, const std::string& archive, const std::string& end) {
  ziptool("make-many " + std::to_string(count) + " '" + archive + "' " + end);
}

void makeShared(size_t records, const std::string& archive) {
  ziptool("make-shared " + std::to_string(records) + " '" + archive + "'");
}

}  // namespace ziptest
