// The user's download directory: XDG_DOWNLOAD_DIR when, after a leading "~" or "$HOME" is
// replaced by the home directory, it is an absolute path; else "Downloads" in the home
// directory.
#pragma once

#include <string>

namespace util {
class OperatingSystem;
}

namespace app {

// The rule above for a value of XDG_DOWNLOAD_DIR (empty: unset) and a home directory.
std::string userDownloadDirectory(const std::string& xdgDownloadDir, const std::string& home);

// The rule above for the environment of this process (start-up keeps it in the dependencies).
std::string userDownloadDirectory(const util::OperatingSystem& os);

}  // namespace app
