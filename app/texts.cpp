/*
 * Picks a text's form for a language, using English when the Chinese form is empty, and lists
 * every fixed text.
 */
#include "app/texts.h"

#include "app/locale.h"

namespace app {

std::string tr(const Text& t, bool chinese) { return std::string(chinese && !t.zh.empty() ? t.zh : t.en); }

std::string tr(const Text& t) { return tr(t, isChinese); }

std::vector<std::string> allFixedTexts(bool chinese) {
  std::vector<std::string> out;
  for (const Text* t : texts::kAll) {
    out.emplace_back(t->en);
    // English is always listed; Chinese only when asked for and not empty.
    if (chinese && !t->zh.empty()) out.emplace_back(t->zh);
  }
  return out;
}

}  // namespace app
