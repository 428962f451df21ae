// Shell commands, whole files and test bytes for tests that drive outside tools.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/whole_file.h"

namespace testsupport {

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs a shell command line; the caller quotes what needs quoting.
inline CommandResult run(const std::string& command) {
  CommandResult r;
  std::string line = command + " 2>&1";
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed: " + command);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// s as one single-quoted shell word.
inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The file read whole (readWholeFile); throws when it cannot be read.
inline std::string readFile(const std::string& path) {
  auto text = readWholeFile(path);
  if (!text) throw std::runtime_error("cannot read " + path);
  return std::move(*text);
}

// Writes data as the whole file (writeWholeFile, a new one with mode 0666 less the umask),
// making its folders first; throws when it cannot be written.
inline void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (!writeWholeFile(path, data, 0666)) throw std::runtime_error("cannot write " + path);
}

// Lower-case hex digits of bytes, two per byte, as python's bytes.hex() writes them.
inline std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Deterministic, poorly compressible bytes that are not text.
inline std::string noise(size_t size, unsigned seed) {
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

}  // namespace testsupport
