// The IconVG decoder and the rasterizer behind it. An icon that decodes has the metadata that
// decodeMetadata reads, paths that start with a move and points that are finite numbers, and
// renders.
#include <cmath>
#include <cstdint>
#include <span>

#include "tests/fuzz/fuzz_support.h"
#include "ui/icon_raster.h"
#include "ui/iconvg.h"

namespace {

bool finite(const ui::iconvg::Segment& s) {
  for (float v : {s.x1, s.y1, s.x2, s.y2, s.x, s.y})
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  auto metadata = ui::iconvg::decodeMetadata(in);
  auto image = ui::iconvg::decode(in);
  if (!image) return 0;
  fuzz::check(metadata.has_value(), "an icon decodes but its metadata does not");
  const auto& vb = image->metadata.viewBox;
  fuzz::check(vb.minX == metadata->viewBox.minX && vb.minY == metadata->viewBox.minY &&
                  vb.maxX == metadata->viewBox.maxX && vb.maxY == metadata->viewBox.maxY,
              "the icon's view box differs from its metadata's");
  for (const auto& path : image->paths) {
    fuzz::check(!path.segments.empty() && path.segments.front().kind == ui::iconvg::Segment::MoveTo,
                "a path does not start with a move");
    for (const auto& s : path.segments) fuzz::check(finite(s), "a path point is not a finite number");
  }
  auto pixels = ui::rasterize(*image, 16, 16, {0x20, 0x40, 0x60, 0xff});
  fuzz::check(pixels.has_value() && pixels->pixels.size() == 16 * 16 * 4, "a decoded icon does not render");
  return 0;
}
