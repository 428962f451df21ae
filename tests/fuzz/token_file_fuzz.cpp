// The token file as a start reads it: the input is the file, written with writeTokenFile,
// read back whole with readTokenFile and opened with the machine identifier. Since nothing
// but the sealing key makes a valid file, the input is also sealed and opened again, and read
// as a machine-identifier file.
#include <cstdint>
#include <ctime>
#include <string>

#include "app/settings.h"
#include "app/token_file.h"
#include "pkg/util/operatingsystem.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/whole_file.h"
#include "token/token.h"

namespace {

constexpr const char* kMachineId = "0123456789abcdef0123456789abcdef";

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto os = util::NewOperatingSystem();
  const std::string_view in = fuzz::bytes(data, size);
  const std::string& label = app::settings::current().tokenLabel;
  const std::string path = fuzz::scratch() / "config/.kesp";

  fuzz::check(app::writeTokenFile(*os, path, in).has_value(), "the token file cannot be written");
  auto sealed = app::readTokenFile(*os, path);
  fuzz::check(sealed.has_value() && *sealed == in, "the token file reads back otherwise");
  (void)token::Decrypt(kMachineId, label, *sealed);

  const auto before = static_cast<uint32_t>(std::time(nullptr));
  auto mine = token::Encrypt(kMachineId, label, in);
  fuzz::check(mine.has_value() && mine->size() == 2 * in.size() + 64, "sealing failed or has the wrong size");
  auto opened = token::Decrypt(kMachineId, label, *mine);
  fuzz::check(opened.has_value() && opened->text == in, "a sealed text does not open to itself");
  fuzz::check(opened->time - before <= 60, "the sealing time is not now");
  fuzz::check(!token::Decrypt("another machine", label, *mine).has_value(), "opened under another identifier");

  const std::string idFile = fuzz::scratch() / "machine-id";
  fuzz::check(testsupport::writeWholeFile(idFile, in, 0644).has_value(), "cannot write the machine identifier");
  if (auto id = app::readMachineIdFrom(*os, idFile, fuzz::scratch() / "missing")) {
    fuzz::check(!id->empty() && !space(id->front()) && !space(id->back()), "the machine identifier keeps white space");
  }
  return 0;
}
