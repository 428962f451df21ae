// Pixel geometry and colours of the toolkit. Lengths here are window pixels.
#pragma once

#include <algorithm>
#include <cstdint>

namespace ui {

// Stands for "no limit" in constraints (large enough for any window, small enough to add).
inline constexpr int kUnbounded = 1 << 24;

struct Point {
  int x = 0, y = 0;
  friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend bool operator==(Point, Point) = default;
};

struct Size {
  int w = 0, h = 0;
  friend bool operator==(Size, Size) = default;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(Point p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The sizes a widget may take: min <= size <= max on each axis.
struct Constraints {
  Size min, max;
  static Constraints exact(Size s) { return {s, s}; }
  static Constraints loose(Size max) { return {{0, 0}, max}; }
  Size constrain(Size s) const {
    return {std::clamp(s.w, min.w, std::max(min.w, max.w)), std::clamp(s.h, min.h, std::max(min.h, max.h))};
  }
};

// What a layout reports back: the size it used.
struct Dimensions {
  Size size;
};

// An sRGB colour with straight (not premultiplied) alpha.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(Color, Color) = default;
  Color withAlpha(uint8_t alpha) const { return {r, g, b, alpha}; }
};

}  // namespace ui
