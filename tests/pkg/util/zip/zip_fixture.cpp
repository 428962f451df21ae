#include "tests/pkg/util/zip/zip_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef ZIPTOOL_PY
#error "ZIPTOOL_PY must name tests/pkg/util/zip/ziptool.py"
#endif

namespace ziptest {

nlohmann::json dump(const std::string& archive) {
  auto r = run(std::string("python3 '") + ZIPTOOL_PY + "' dump '" + archive + "'");
  if (r.status != 0) throw std::runtime_error("ziptool dump failed: " + r.output);
  return nlohmann::json::parse(r.output);
}

void makeWithPython(const nlohmann::json& layout, const std::string& archive) {
  std::string layoutPath = archive + ".layout.json";
  writeFile(layoutPath, layout.dump());
  auto r = run(std::string("python3 '") + ZIPTOOL_PY + "' make '" + layoutPath + "' '" + archive + "'");
  if (r.status != 0) throw std::runtime_error("ziptool make failed: " + r.output);
}

void makeBig(const std::string& archive) {
  auto r = run(std::string("python3 '") + ZIPTOOL_PY + "' make-big '" + archive + "'");
  if (r.status != 0) throw std::runtime_error("ziptool make-big failed: " + r.output);
}

}  // namespace ziptest
