/*
 * Fills each path of the image with cairo on an ARGB32 surface scaled to the requested size, then
 * turns every premultiplied pixel into straight-alpha R G B A bytes.
 */
#include "ui/icon_raster.h"

#include <cairo.h>

#include <memory>

namespace ui {

util::Result<RgbaImage> rasterize(const iconvg::Image& image, int width, int height, Color color) {
  // The 4096 limit keeps the pixel buffer at 64 MiB at most.
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
    return util::fail(util::errorf("icon size %dx%d is out of range", width, height));
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return util::fail(
        util::errorf("cannot create icon surface: %s", cairo_status_to_string(cairo_surface_status(surface.get()))));
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);

  const auto& vb = image.metadata.viewBox;
  // The translate, applied to points before the scale, moves the view box corner to the origin,
  // and the scale stretches the box to the requested size. Example: a view box of -32..32 drawn at
  // 48 px shifts by 32 and scales by 0.75.
  cairo_scale(cr.get(), width / double(vb.maxX - vb.minX), height / double(vb.maxY - vb.minY));
  cairo_translate(cr.get(), -vb.minX, -vb.minY);
  cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
  cairo_set_source_rgba(cr.get(), color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0);

  for (const auto& path : image.paths) {
    cairo_new_path(cr.get());
    double cx = 0, cy = 0;
    for (const auto& s : path.segments) {
      switch (s.kind) {
        case iconvg::Segment::MoveTo:
          cairo_move_to(cr.get(), s.x, s.y);
          break;
        case iconvg::Segment::LineTo:
          cairo_line_to(cr.get(), s.x, s.y);
          break;
        case iconvg::Segment::QuadTo:  // as the equivalent cubic
          cairo_get_current_point(cr.get(), &cx, &cy);
          // Each cubic control point lies two thirds of the way from an end point to the quadratic
          // control. Example: from (0,0) via (3,3) to (6,0) gives (2,2) and (4,2).
          cairo_curve_to(cr.get(), cx + 2.0 / 3 * (s.x1 - cx), cy + 2.0 / 3 * (s.y1 - cy), s.x + 2.0 / 3 * (s.x1 - s.x),
                         s.y + 2.0 / 3 * (s.y1 - s.y), s.x, s.y);
          break;
        case iconvg::Segment::CubicTo:
          cairo_curve_to(cr.get(), s.x1, s.y1, s.x2, s.y2, s.x, s.y);
          break;
        case iconvg::Segment::Close:
          cairo_close_path(cr.get());
          break;
      }
    }
    // Each path is filled on its own, so the winding rule applies within one path, and paths that
    // overlap each paint the area.
    cairo_fill(cr.get());
  }
  // Flushing finishes cairo's drawing before the surface bytes are read directly.
  cairo_surface_flush(surface.get());

  RgbaImage out{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; y++) {
    // Rows are stride bytes apart, which may be more than width × 4.
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < width; x++) {
      uint32_t px = row[x];  // premultiplied, native-endian ARGB
      uint8_t a = px >> 24;
      uint8_t* o = &out.pixels[(size_t(y) * width + x) * 4];
      // A fully transparent pixel has no colour to recover and becomes all zeros.
      if (a == 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      // Unpremultiplies with rounding. Example: red 64 at alpha 128 gives (64 × 255 + 64) / 128 =
      // 128.
      o[0] = uint8_t((((px >> 16) & 0xff) * 255 + a / 2) / a);
      o[1] = uint8_t((((px >> 8) & 0xff) * 255 + a / 2) / a);
      o[2] = uint8_t(((px & 0xff) * 255 + a / 2) / a);
      o[3] = a;
    }
  }
  return out;
}

}  // namespace ui
