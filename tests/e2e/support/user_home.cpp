/*
 * Creates a private home folder for application runs and builds the environment variables that
 * point the application at it. A BROWSER shell script records every address it is handed.
 */
#include "tests/e2e/support/user_home.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/command.h"

namespace e2e {

UserHome::UserHome() {
  // mkdir fails on an existing folder, so each folder must be new in dir_.
  for (const char* d : {"/.config", "/run", "/share", "/bin", "/Downloads-e2e"})
    if (::mkdir((dir_.path() + d).c_str(), 0700) != 0) throw std::runtime_error("cannot make the user's folders");
  std::string browser = dir_ / "bin/browser";
  // The script appends its first argument as one line; the file's path is shell-quoted for the
  // script.
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << testsupport::quote(openedUrlsFile()) << "\n";
  ::chmod(browser.c_str(), 0755);
}

// Each XDG data and config search path names the empty share folder.
std::vector<std::string> UserHome::setEnv(const std::string& lang) const {
  return {
      "HOME=" + path(),
      "XDG_CONFIG_HOME=" + configDir(),
      "XDG_RUNTIME_DIR=" + dir_ / "run",
      // No desktop files: xdg-open finds no handler of its own and takes BROWSER.
      "XDG_DATA_HOME=" + dir_ / "share",
      "XDG_DATA_DIRS=" + dir_ / "share",
      "XDG_CONFIG_DIRS=" + dir_ / "share",
      "XDG_DOWNLOAD_DIR=$HOME/Downloads-e2e",
      "BROWSER=" + dir_ / "bin/browser",
      "LANG=" + lang,
  };
}

// The names that environmentWith removes from the test's own environment.
std::vector<std::string> UserHome::unsetEnv() {
  return {"DBUS_SESSION_BUS_ADDRESS",
          "LANGUAGE",
          "LC_ALL",
          "LC_MESSAGES",
          "XDG_CURRENT_DESKTOP",
          "XDG_SESSION_DESKTOP",
          "DESKTOP_SESSION",
          "KDE_FULL_SESSION",
          "GNOME_DESKTOP_SESSION_ID",
          "MATE_DESKTOP_SESSION_ID",
          "WAYLAND_DISPLAY"};
}

}  // namespace e2e
