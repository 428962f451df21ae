// One user's own files for runs of the application: HOME with the cookie jar and the
// credentials store's files (~/.wendlecrest), the configuration folder with the token file
// (.kesp), a runtime folder without a session bus (so the credentials store uses its file
// backend), a download folder, and a BROWSER program that records the addresses it is given.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace e2e {

class UserHome {
 public:
  UserHome();

  const std::string& path() const { return dir_.path(); }
  std::string configDir() const { return dir_ / ".config"; }
  std::string tokenFile() const { return configDir() + "/.kesp"; }
  // Named to the application through XDG_DOWNLOAD_DIR as "$HOME/Downloads-e2e".
  std::string downloadDir() const { return dir_ / "Downloads-e2e"; }
  // Every address the desktop's opener handed to the browser, one per line.
  std::string openedUrlsFile() const { return dir_ / "opened-urls.txt"; }

  // The environment of a run: the folders above and the language (LANG), with every
  // other language variable and everything that names a desktop session taken out.
  std::vector<std::string> setEnv(const std::string& lang) const;
  static std::vector<std::string> unsetEnv();

 private:
  testsupport::TempDir dir_;
};

}  // namespace e2e
