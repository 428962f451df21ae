#include "app/page_texts.h"

namespace app {

std::vector<std::string> pageFixedTexts() {
  using namespace texts;
  const Text* all[] = {
      &kStart,          &kChatStep1,     &kChatStep2,         &kChatStep3,      &kChatStep4,
      &kChatStep5,      &kChatStep6,     &kChatStep7,         &kChatStep8,      &kCopy,
      &kAppleEmailHint, &kApplePasswordHint, &kPassphraseHint, &kLogin,         &kPassphraseNote,
      &kLoginFootNote,  &kAuthCodeHint,  &kAuthCodeNote,      &kAppNameHint,    &kSearch,
      &kSearchNote,     &kHistoricalVersions, &kDetails,      &kDownload,       &kDownloadDoneBefore,
      &kDownloadDoneAfter, &kPackageExists,
  };
  std::vector<std::string> out;
  for (const Text* t : all) {
    out.emplace_back(t->en);
    if (!t->zh.empty()) out.emplace_back(t->zh);
  }
  return out;
}

}  // namespace app
