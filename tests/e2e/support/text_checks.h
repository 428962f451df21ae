// Checks that a page's texts are drawn in another language, without reading them (no OCR):
// the pixels differ from the English screenshot of the same page where the texts are,
// there is ink there, and a Chinese button label is as wide as full-width glyphs make it
// (a missing glyph falls back to a narrow "?" or nothing).
#pragma once

#include <gtest/gtest.h>

#include "tests/e2e/support/image.h"

namespace e2e {

inline constexpr int kTitleBarHeight = 56;  // px at content scale 1
inline constexpr float kButtonTextPx = 14;  // button labels: 14 sp

// The title bar (black, white title): ink in both, and at least minDifferent pixels apart.
::testing::AssertionResult titleDiffers(const Image& english, const Image& other, int minDifferent = 50);
// The title bar is pixel for pixel the same (a title that both languages share).
::testing::AssertionResult titleSame(const Image& english, const Image& other);
// The white label inside a black button holds `glyphs` full-width glyphs: its ink spans at
// least 0.8 em per glyph.
::testing::AssertionResult fullWidthLabel(const Image& image, const Rect& button, int glyphs);

}  // namespace e2e
