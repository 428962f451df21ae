// Screenshots: what the X server shows, read back as RGB pixels, saved as PNG artifacts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/support/probe.h"

namespace e2e {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Colours the application draws with (app/pages/skeleton.h, the theme's palette).
inline constexpr Rgb kPageBackground{240, 242, 245};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};

class Image {
 public:
  Image() = default;
  Image(int w, int h, std::vector<uint8_t> rgb) : w_(w), h_(h), rgb_(std::move(rgb)) {}

  // Reads a binary PPM (P6, maxval 255) as ImageMagick writes it.
  static std::optional<Image> readPpm(const std::string& path);
  bool savePng(const std::string& path) const;

  int width() const { return w_; }
  int height() const { return h_; }
  bool empty() const { return rgb_.empty(); }
  Rgb at(int x, int y) const;

  // The rectangle clipped to the image.
  Rect clip(Rect r) const;
  // Pixels in r that are not `ground` (the ink of text drawn on that ground).
  int countNot(Rect r, Rgb ground) const;
  // The smallest rectangle holding every pixel in r that is not `ground` (w and h 0 when
  // there is none).
  Rect extentNot(Rect r, Rgb ground) const;
  // Pixels in r whose colour differs between this image and other by more than `tolerance`
  // in some channel.
  int countDifferent(const Image& other, Rect r, int tolerance = 0) const;

 private:
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> rgb_;
};

}  // namespace e2e
