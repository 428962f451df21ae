// Decoder for IconVG vector icons: the magic, the metadata (view box) and the
// styling and drawing opcodes of filled paths made of lines and Bézier curves.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pkg/util/error.h"

namespace ui::iconvg {

struct ViewBox {
  float minX = -32, minY = -32, maxX = 32, maxY = 32;
};

struct Metadata {
  ViewBox viewBox;
};

// One drawing step of a path, in view-box coordinates (absolute).
struct Segment {
  enum Kind { MoveTo, LineTo, QuadTo, CubicTo, Close } kind;
  float x1 = 0, y1 = 0;  // control point 1 (QuadTo, CubicTo)
  float x2 = 0, y2 = 0;  // control point 2 (CubicTo)
  float x = 0, y = 0;    // end point
};

// A filled path. The icon's colour is chosen by whoever draws it.
struct Path {
  std::vector<Segment> segments;
};

struct Image {
  Metadata metadata;
  std::vector<Path> paths;
};

// The magic and the metadata only.
util::Result<Metadata> decodeMetadata(std::span<const uint8_t> data);
// The whole icon.
util::Result<Image> decode(std::span<const uint8_t> data);

}  // namespace ui::iconvg
