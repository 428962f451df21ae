#include "tests/e2e/support/text_checks.h"

namespace e2e {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

namespace {
Rect titleBar(const Image& i) { return Rect{0, 0, i.width(), kTitleBarHeight}; }
}  // namespace

AssertionResult titleDiffers(const Image& english, const Image& other, int minDifferent) {
  int inkEn = english.countNot(titleBar(english), kBlack), inkOther = other.countNot(titleBar(other), kBlack);
  if (inkEn == 0 || inkOther == 0)
    return AssertionFailure() << "no title drawn (ink: English " << inkEn << ", other " << inkOther << ")";
  int different = english.countDifferent(other, titleBar(english));
  if (different < minDifferent) return AssertionFailure() << "the titles differ in " << different << " pixels only";
  return AssertionSuccess() << different << " pixels differ";
}

AssertionResult titleSame(const Image& english, const Image& other) {
  // Each language bakes only its own glyphs, so the same glyph sits elsewhere in another font
  // atlas and its filtered edge pixels may move by a shade: a different glyph differs by far more.
  int different = english.countDifferent(other, titleBar(english), 24);
  if (english.countNot(titleBar(english), kBlack) == 0) return AssertionFailure() << "no title drawn";
  if (different != 0) return AssertionFailure() << "the titles differ in " << different << " pixels";
  return AssertionSuccess();
}

AssertionResult fullWidthLabel(const Image& image, const Rect& button, int glyphs) {
  // Inside the rounded corners, where only the black face and the label are.
  Rect face{button.x + 4, button.y + 4, button.w - 8, button.h - 8};
  Rect ink = image.extentNot(face, kBlack);
  int least = int(0.8f * kButtonTextPx * float(glyphs));
  if (ink.w < least)
    return AssertionFailure() << "the label's ink is " << ink.w << " px wide; " << glyphs
                              << " full-width glyphs take at least " << least;
  return AssertionSuccess();
}

}  // namespace e2e
