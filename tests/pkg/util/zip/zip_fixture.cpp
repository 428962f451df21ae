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

void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string noise(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return s;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ziptest-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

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
