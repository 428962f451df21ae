#include "app/texts.h"

#include "app/locale.h"
#include "app/page_texts.h"

namespace app {

std::string tr(const Text& t, bool chinese) { return std::string(chinese && !t.zh.empty() ? t.zh : t.en); }

std::string tr(const Text& t) { return tr(t, isChinese); }

std::vector<std::string> allFixedTexts(bool chinese) {
  using namespace texts;
  std::vector<const Text*> all = {
      &kWindowTitle,  &kGot,           &kForgotSomething, &kVipChat,       &kQuelt,
      &kVersionLabel, &kRequesting,    &kPleaseRestart,   &kUnknownError,  &kSigninSendCodeTitle,
      &kEmailHint,    &kGetCode,       &kSigninNote,      &kSigninTitle,   &kCodeHint,
      &kSignin,       &kAccountTitle,  &kLoginTitle,      &kAuthCodeTitle, &kSearchTitle,
      &kVersionTitle, &kDownloadTitle,
  };
  for (const Text* t : pageFixedTexts()) all.push_back(t);
  std::vector<std::string> out;
  for (const Text* t : all) {
    out.emplace_back(t->en);
    if (chinese && !t->zh.empty()) out.emplace_back(t->zh);
  }
  return out;
}

}  // namespace app
