#include "app/texts.h"

#include "app/common.h"
#include "app/page_texts.h"

namespace app {

std::string tr(const Text& t, bool chinese) {
  return std::string(chinese && !t.zh.empty() ? t.zh : t.en);
}

std::string tr(const Text& t) { return tr(t, isChinese); }

std::vector<std::string> allFixedTexts() {
  using namespace texts;
  const Text* all[] = {
      &kWindowTitle,  &kGot,         &kForgotSomething, &kVipChat,       &kQuelt,
      &kVersionLabel, &kRequesting,  &kPleaseRestart,   &kSigninSendCodeTitle,
      &kEmailHint,    &kGetCode,     &kSigninNote,      &kSigninTitle,   &kCodeHint,
      &kSignin,       &kAccountTitle, &kLoginTitle,     &kAuthCodeTitle, &kSearchTitle,
      &kVersionTitle, &kDownloadTitle,
  };
  std::vector<std::string> out;
  for (const Text* t : all) {
    out.emplace_back(t->en);
    if (!t->zh.empty()) out.emplace_back(t->zh);
  }
  for (auto& t : pageFixedTexts()) out.push_back(std::move(t));
  return out;
}

}  // namespace app
