/*
 * Maps each page name to its action and layout functions; the keys match the page::k names in
 * page_state.h.
 */
#include "app/pages.h"

namespace app {

const std::map<std::string, PageFuncs, std::less<>>& pageTable() {
  // Built on the first call; std::less<> lets a lookup use a string_view without building a
  // string.
  static const std::map<std::string, PageFuncs, std::less<>> table{
      {"signinsendcode", {signinsendcodeAction, signinsendcodePage}},
      {"signin", {signinAction, signinPage}},
      {"account", {accountAction, accountPage}},
      {"vipchat", {vipchatAction, vipchatPage}},
      {"login", {loginAction, loginPage}},
      {"authcode", {authcodeAction, authcodePage}},
      {"search", {searchAction, searchPage}},
      {"version", {versionAction, versionPage}},
      {"download", {downloadAction, downloadPage}},
  };
  return table;
}

}  // namespace app
