// The fixed texts of the pages, each in English and Chinese (the list is app/fixed_texts.inc).
// tr picks the Chinese form when isChinese is set; a text that is the same in both languages
// has an empty Chinese form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

struct Text {
  std::string_view en;
  std::string_view zh;  // empty: the English form in both languages
};

// The form for the language chosen at start-up.
std::string tr(const Text& t);
// The form for a given language (jobs and tests that fix the language).
std::string tr(const Text& t, bool chinese);

// Every fixed text in both forms, or with chinese clear in the English form only: the texts
// the window must be able to draw from the start (their glyphs are baked then, and the fonts
// found must cover them; the Chinese faces are needed only when the Chinese texts are chosen).
std::vector<std::string> allFixedTexts(bool chinese = true);

namespace texts {

#define WENDLECROFT_TEXT(name, en, zh) inline constexpr Text name{en, zh};
#include "app/fixed_texts.inc"
#undef WENDLECROFT_TEXT

// Every text above, in the order of the list.
inline constexpr const Text* kAll[] = {
#define WENDLECROFT_TEXT(name, en, zh) &name,
#include "app/fixed_texts.inc"
#undef WENDLECROFT_TEXT
};

}  // namespace texts
}  // namespace app
