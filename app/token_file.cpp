/*
 * Finds the token file under the per-user configuration directory, reads the machine identifier
 * and the token file with byte caps, and writes the token file durably. The identifier is tried
 * from a primary file, then a fallback, and must be non-empty once trimmed. Writing creates the
 * folder first and rewrites a failing step's error so that it names the token path.
 */
#include "app/token_file.h"

#include "pkg/util/base_directory.h"
#include "pkg/util/durable_file.h"

namespace app {

util::Result<std::string> userConfigDir(const util::OperatingSystem& os) {
  auto dir = util::baseDirectory(os, "XDG_CONFIG_HOME", "/.config");
  if (!dir) return util::fail(util::newError("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  return *dir;
}

util::Result<std::string> tokenFilePath(const util::OperatingSystem& os) {
  auto dir = userConfigDir(os);
  if (!dir) return util::fail(dir.error());
  return *dir + "/.kesp";
}

namespace {

// Strips leading and trailing spaces, tabs, CR and LF: "  ab\n" gives "ab". A string made only of
// those characters gives an empty string, since find_first_not_of returns npos.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

util::Result<std::string> readId(util::OperatingSystem& os, const std::string& path) {
  auto text = util::readRegularFile(os, path, kMaxMachineIdBytes);
  if (!text) return util::fail(text.error());
  std::string id = trimmed(*text);
  // A file holding only white space fails here, so a blank file never yields an identifier.
  if (id.empty()) return util::fail(util::errorf("machine identifier in %s is empty", path));
  return id;
}

}  // namespace

util::Result<std::string> readMachineIdFrom(util::OperatingSystem& os, const std::string& primary,
                                            const std::string& fallback) {
  auto id = readId(os, primary);
  if (id) return id;
  auto second = readId(os, fallback);
  if (second) return second;
  // When both fail, the primary file's error is returned and the fallback's is dropped.
  return util::fail(id.error());
}

util::Result<std::string> readMachineId(util::OperatingSystem& os) {
  return readMachineIdFrom(os, "/etc/machine-id", "/var/lib/dbus/machine-id");
}

util::Result<std::string> readTokenFile(util::OperatingSystem& os, const std::string& path) {
  return util::readRegularFile(os, path, kMaxTokenFileBytes);
}

util::Status writeTokenFile(util::OperatingSystem& os, const std::string& path, std::string_view text) {
  // The folder is made first so that the temporary file beside path can be created.
  if (auto st = os.MkdirAll(util::folderOf(path), 0700); !st) return st;
  auto written = util::writeFileDurably(os, path, text, 0600);
  if (written) return {};
  // A failure names the token file, not its temporary; a rename's names both.
  const util::PathError* step = util::pathErrorOf(written.error());
  if (step && step->op != "rename") return util::fail(util::pathError(step->op, path, step->errnum));
  return written;
}

}  // namespace app
