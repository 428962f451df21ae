/*
 * Lists every fixed text of page_texts.h, so that allFixedTexts can collect the forms of each one.
 */
#include "app/page_texts.h"

namespace app {

std::vector<const Text*> pageFixedTexts() {
  using namespace texts;
  const Text* all[] = {
      &kStart,
      &kChatStep1,
      &kChatStep2,
      &kChatStep3,
      &kChatStep4,
      &kChatStep5,
      &kChatStep6,
      &kChatStep7,
      &kChatStep8,
      &kCopy,
      &kAppleEmailHint,
      &kApplePasswordHint,
      &kPassphraseHint,
      &kLogin,
      &kPassphraseNote,
      &kLoginFootNote,
      &kAuthCodeHint,
      &kAuthCodeNote,
      &kAppNameHint,
      &kSearch,
      &kSearchNote,
      &kHistoricalVersions,
      &kDetails,
      &kDownload,
      &kDownloadDoneBefore,
      &kDownloadDoneAfter,
      &kPackageExists,
  };
  // Each call returns a new vector; the pointers refer to inline constexpr objects that live for
  // the whole program.
  return std::vector<const Text*>(std::begin(all), std::end(all));
}

}  // namespace app
