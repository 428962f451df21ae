// Renders a decoded IconVG image into straight-alpha RGBA pixels with cairo.
#pragma once

#include <cstdint>
#include <vector>

#include "pkg/util/error.h"
#include "ui/geometry.h"
#include "ui/iconvg.h"

namespace ui {

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width*height*4 bytes, rows top to bottom, R G B A
  Color at(int x, int y) const {
    const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// The view box is scaled to width x height; every path is filled (non-zero winding) in color.
util::Result<RgbaImage> rasterize(const iconvg::Image& image, int width, int height, Color color);

}  // namespace ui
