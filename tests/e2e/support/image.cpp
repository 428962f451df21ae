/*
 * Loads screenshots written as binary PPM files, saves them as PNG, and measures pixels inside
 * rectangles. Every rectangle query first goes through clip, so at() is only called on pixels
 * inside the image. countDifferent clips the rectangle to both images and compares them pixel for
 * pixel at the same coordinates.
 */
#include "tests/e2e/support/image.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <stb_image_write.h>

namespace e2e {

std::optional<Image> Image::readPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  // The header is read with >>, so its fields may be separated by any whitespace; any other format
  // or maxval is rejected.
  if (!in || magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return std::nullopt;
  // Skips the single whitespace byte between maxval and the pixel bytes.
  in.get();
  // The size is computed in size_t so a large w*h cannot overflow int.
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
  in.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
  // A file with fewer pixel bytes than the header promises yields nothing.
  if (!in) return std::nullopt;
  return Image(w, h, std::move(px));
}

bool Image::savePng(const std::string& path) const {
  // The row stride is w*3 bytes of packed RGB. An empty image writes no file and returns false.
  return !empty() && stbi_write_png(path.c_str(), w_, h_, 3, rgb_.data(), w_ * 3) != 0;
}

Rgb Image::at(int x, int y) const {
  // {-1,-1,-1} equals no real colour, so an out-of-range pixel never matches a ground colour.
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return Rgb{-1, -1, -1};
  const uint8_t* p = &rgb_[(size_t(y) * size_t(w_) + size_t(x)) * 3];
  return Rgb{p[0], p[1], p[2]};
}

Rect Image::clip(Rect r) const {
  int x0 = std::clamp(r.x, 0, w_), y0 = std::clamp(r.y, 0, h_);
  int x1 = std::clamp(r.x + r.w, 0, w_), y1 = std::clamp(r.y + r.h, 0, h_);
  // For example, {-5,10,20,5} on a 100x100 image becomes {0,10,15,5}; a rectangle wholly outside
  // the image gets w or h 0.
  return Rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

int Image::countNot(Rect r, Rgb ground) const {
  r = clip(r);
  int n = 0;
  for (int y = r.y; y < r.y + r.h; y++)
    for (int x = r.x; x < r.x + r.w; x++) n += at(x, y) != ground;
  return n;
}

Rect Image::extentNot(Rect r, Rgb ground) const {
  r = clip(r);
  // The bounds start inverted, so any hit replaces them. With no hit, x1 stays below x0.
  int x0 = r.x + r.w, y0 = r.y + r.h, x1 = r.x - 1, y1 = r.y - 1;
  for (int y = r.y; y < r.y + r.h; y++)
    for (int x = r.x; x < r.x + r.w; x++)
      if (at(x, y) != ground) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  if (x1 < x0) return Rect{r.x, r.y, 0, 0};
  // A single differing pixel at (3,4) gives {3,4,1,1}.
  return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

int Image::countDifferent(const Image& other, Rect r, int tolerance) const {
  // Clipping to both images keeps (x,y) valid in each when their sizes differ.
  r = other.clip(clip(r));
  int n = 0;
  for (int y = r.y; y < r.y + r.h; y++)
    for (int x = r.x; x < r.x + r.w; x++) {
      Rgb a = at(x, y), b = other.at(x, y);
      // Each channel is tested separately. With tolerance 24, 240 against 218 (a difference of 22)
      // does not count.
      n += std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance || std::abs(a.b - b.b) > tolerance;
    }
  return n;
}

}  // namespace e2e
