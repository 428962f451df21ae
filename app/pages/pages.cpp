/*
 * Builds the lookup from page name to each page's pair of action and layout functions, one entry
 * per named page, which the router searches with the current page's name at every frame.
 */
#include "app/pages/pages.h"

#include "app/page_state.h"

namespace app {

const std::map<std::string, PageFuncs, std::less<>>& pageTable() {
  // A function-local static, so the map is built once, on the first call, and every caller gets
  // the same object; std::less<> lets find take any type comparable with std::string without
  // building a string.
  static const std::map<std::string, PageFuncs, std::less<>> table{
      {std::string(page::kSigninSendCode), {signinsendcodeAction, signinsendcodePage}},
      {std::string(page::kSignin), {signinAction, signinPage}},
      {std::string(page::kAccount), {accountAction, accountPage}},
      {std::string(page::kVipChat), {vipchatAction, vipchatPage}},
      {std::string(page::kLogin), {loginAction, loginPage}},
      {std::string(page::kAuthCode), {authcodeAction, authcodePage}},
      {std::string(page::kSearch), {searchAction, searchPage}},
      {std::string(page::kVersion), {versionAction, versionPage}},
      {std::string(page::kDownload), {downloadAction, downloadPage}},
  };
  return table;
}

}  // namespace app
