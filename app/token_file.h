// Where the backend account token is kept between runs, and the machine identifier that
// seals it.
//
// The token file is ".kesp" in the per-user configuration directory: XDG_CONFIG_HOME when it
// is an absolute path, else HOME + "/.config".
#pragma once

#include <string>
#include <string_view>

#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace app {

// The per-user configuration directory (util::baseDirectory), or an error when neither
// variable gives one.
util::Result<std::string> userConfigDir(const util::OperatingSystem& os);

// userConfigDir + "/.kesp".
util::Result<std::string> tokenFilePath(const util::OperatingSystem& os);

// The most a machine-identifier file is read for: the identifier is 32 hexadecimal digits.
inline constexpr size_t kMaxMachineIdBytes = 4096;

// The machine's identifier as text: /etc/machine-id, else /var/lib/dbus/machine-id,
// without surrounding white space. Each is read through os as a regular file of at most
// kMaxMachineIdBytes (a system file: what else stands there is left as it is).
util::Result<std::string> readMachineId(util::OperatingSystem& os);
// The same from the files given (tests).
util::Result<std::string> readMachineIdFrom(util::OperatingSystem& os, const std::string& primary,
                                            const std::string& fallback);

// The most a token file may hold: a sealed token is a few hundred bytes.
inline constexpr size_t kMaxTokenFileBytes = size_t(64) << 10;

// The token file's text, read whole through os when it is a regular file of at most
// kMaxTokenFileBytes.
// What no start could read fails with an error that util::isUnreadableFile tells: something
// other than a regular file (neither waited on nor read), a larger file (of which no more
// than the limit is read), or one that this user may not open.
util::Result<std::string> readTokenFile(util::OperatingSystem& os, const std::string& path);

// Writes text as the whole token file (util::writeFileDurably): to a temporary file (mode
// 0600) in the same directory, synced and renamed over path, the directory synced after, so
// a crash leaves the old file or the new one. The directory is created (mode 0700) when
// missing. Failures name path ("open <path>: ...", "write <path>: ...") or, for the rename,
// the temporary and path.
util::Status writeTokenFile(util::OperatingSystem& os, const std::string& path, std::string_view text);

}  // namespace app
