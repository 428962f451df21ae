// The user's download directory: XDG_DOWNLOAD_DIR when, after a leading "~" or "$HOME" is
// replaced by the home directory, it is an absolute path; else "Downloads" in the home
// directory.
#pragma once

#include <string>

namespace app {

// The rule above for a value of XDG_DOWNLOAD_DIR (empty: unset) and a home directory.
std::string userDownloadDirectory(const std::string& xdgDownloadDir, const std::string& home);

// The directory of this process, determined from the environment on first use and then kept
// (tests may set it before any job reads it).
std::string& downloadDirectory();

}  // namespace app
