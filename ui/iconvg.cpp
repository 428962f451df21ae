/*
 * Decodes IconVG bytes into a view box and a list of paths made of move, line, quadratic, cubic
 * and close segments. Reader decodes the format's variable-length numbers; readMetadata checks the
 * magic and the metadata chunks; decode then walks the styling opcodes, skipping the operands of
 * register and level-of-detail opcodes, and hands each path start to readDrawing. readDrawing
 * expands relative, smooth and horizontal or vertical forms into absolute segments through
 * PathBuilder. Colour-register opcodes and arcs give an error, and so does any truncated operand.
 */
#include "ui/iconvg.h"

#include <cmath>
#include <cstring>

namespace ui::iconvg {
namespace {

const uint8_t kMagic[4] = {0x89, 'I', 'V', 'G'};
constexpr uint32_t kMidViewBox = 0;
constexpr uint32_t kMidSuggestedPalette = 1;

util::Error errMagic() { return util::newError("iconvg: invalid magic identifier"); }
util::Error errEnd() { return util::newError("iconvg: unexpected end of data"); }

// Reads the three number encodings of the format: 1, 2 or 4 bytes, told apart by
// the low bits of the first byte.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> d) : d_(d) {}
  // Done once the position reaches the end; seek may put it past the end, which also counts as
  // done.
  bool done() const { return pos_ >= d_.size(); }
  size_t size() const { return d_.size(); }
  size_t pos() const { return pos_; }
  void seek(size_t p) { pos_ = p; }

  bool byte(uint8_t* out) {
    if (done()) return false;
    *out = d_[pos_++];
    return true;
  }

  // Natural number: the integer value of the encoding.
  bool natural(uint32_t* out) {
    uint32_t raw;
    int n;
    if (!raw_(&raw, &n)) return false;
    *out = n == 1 ? raw >> 1 : raw >> 2;
    return true;
  }

  // Real number: natural values in the short forms, a float32 in the 4-byte form.
  bool real(float* out) {
    uint32_t raw;
    int n;
    if (!raw_(&raw, &n)) return false;
    if (n == 1)
      *out = float(raw >> 1);
    else if (n == 2)
      *out = float(raw >> 2);
    else
      *out = asFloat(raw & ~uint32_t(3));
    // NaN and infinities are refused, so every value returned is finite.
    return std::isfinite(*out);
  }

  // Coordinate number: -64..63 in one byte, 1/64 steps over -128..128 in two.
  bool coordinate(float* out) {
    uint32_t raw;
    int n;
    if (!raw_(&raw, &n)) return false;
    if (n == 1)
      *out = float(raw >> 1) - 64;
    else if (n == 2)
      *out = float(raw >> 2) / 64 - 128;
    else
      *out = asFloat(raw & ~uint32_t(3));
    return std::isfinite(*out);
  }

 private:
  static float asFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // A clear low bit means one byte; low bits 01 mean two bytes; low bits 11 mean four bytes; the
  // longer forms are little-endian. The position advances only when the whole number was present.
  bool raw_(uint32_t* raw, int* n) {
    if (done()) return false;
    uint8_t b = d_[pos_];
    if ((b & 1) == 0) {
      *raw = b;
      *n = 1;
    } else if ((b & 2) == 0) {
      // The length check comes before the second byte is read, so truncated data fails without
      // reading past the span.
      if (d_.size() - pos_ < 2) return false;
      *raw = uint32_t(b) | uint32_t(d_[pos_ + 1]) << 8;
      *n = 2;
    } else {
      if (d_.size() - pos_ < 4) return false;
      *raw = uint32_t(b) | uint32_t(d_[pos_ + 1]) << 8 | uint32_t(d_[pos_ + 2]) << 16 | uint32_t(d_[pos_ + 3]) << 24;
      *n = 4;
    }
    pos_ += *n;
    return true;
  }

  std::span<const uint8_t> d_;
  size_t pos_ = 0;
};

// Chunks must come in strictly rising identifier order, so each kind appears at most once, and
// each must end exactly where its declared length says.
util::Result<Metadata> readMetadata(Reader& r) {
  uint8_t m[4];
  for (auto& b : m)
    if (!r.byte(&b)) return util::fail(errMagic());
  if (std::memcmp(m, kMagic, 4) != 0) return util::fail(errMagic());

  Metadata md;
  uint32_t chunks;
  if (!r.natural(&chunks)) return util::fail(util::newError("iconvg: invalid metadata"));
  // Starting at -1 in 64 bits lets identifier 0 pass the order check.
  int64_t lastMid = -1;
  for (uint32_t i = 0; i < chunks; i++) {
    uint32_t length;
    if (!r.natural(&length)) return util::fail(util::newError("iconvg: invalid metadata chunk length"));
    size_t start = r.pos();
    size_t end = start + length;
    if (end > r.size()) return util::fail(util::newError("iconvg: invalid metadata chunk length"));
    uint32_t mid;
    // The identifier itself must fit inside the chunk.
    if (!r.natural(&mid) || r.pos() > end) return util::fail(util::newError("iconvg: invalid metadata chunk length"));
    if (int64_t(mid) <= lastMid) return util::fail(util::newError("iconvg: invalid metadata identifier order"));
    lastMid = mid;
    if (mid == kMidViewBox) {
      ViewBox vb;
      if (!r.coordinate(&vb.minX) || !r.coordinate(&vb.minY) || !r.coordinate(&vb.maxX) || !r.coordinate(&vb.maxY) ||
          r.pos() != end)
        return util::fail(util::newError("iconvg: invalid view box"));
      // An empty or inverted box is refused, because rasterize divides by its width and height.
      if (!(vb.minX < vb.maxX) || !(vb.minY < vb.maxY)) return util::fail(util::newError("iconvg: invalid view box"));
      md.viewBox = vb;
    } else if (mid == kMidSuggestedPalette) {
      // The colours are chosen by the caller; the suggestion is skipped.
      r.seek(end);
    } else {
      return util::fail(util::errorf("iconvg: unsupported metadata identifier %d", mid));
    }
    if (r.pos() != end) return util::fail(util::newError("iconvg: invalid metadata chunk length"));
  }
  return md;
}

// Tracks the current point, the subpath start and the last control point, so that relative and
// smooth commands become absolute segments.
struct PathBuilder {
  Path path;
  // False once a point left the float range: every number read is finite, but relative
  // steps and mirrored control points add up.
  bool finite = true;
  float curX = 0, curY = 0;  // current point
  float startX = 0, startY = 0;
  float ctrlX = 0, ctrlY = 0;  // last control point for the smooth forms
  enum { None, Quad, Cubic } lastCurve = None;

  void push(const Segment& s) {
    for (float v : {s.x1, s.y1, s.x2, s.y2, s.x, s.y}) finite = finite && std::isfinite(v);
    path.segments.push_back(s);
  }
  void moveTo(float x, float y) {
    push({Segment::MoveTo, 0, 0, 0, 0, x, y});
    curX = startX = x;
    curY = startY = y;
    lastCurve = None;
  }
  void lineTo(float x, float y) {
    push({Segment::LineTo, 0, 0, 0, 0, x, y});
    curX = x;
    curY = y;
    lastCurve = None;
  }
  void quadTo(float cx, float cy, float x, float y) {
    push({Segment::QuadTo, cx, cy, 0, 0, x, y});
    ctrlX = cx;
    ctrlY = cy;
    curX = x;
    curY = y;
    lastCurve = Quad;
  }
  void cubicTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    push({Segment::CubicTo, c1x, c1y, c2x, c2y, x, y});
    ctrlX = c2x;
    ctrlY = c2y;
    curX = x;
    curY = y;
    lastCurve = Cubic;
  }
  // The reflection of the previous control point, or the current point.
  void reflected(bool quad, float* x, float* y) const {
    // Reflection continues only a curve of the same kind: after a line, a move, a close or the
    // other curve kind, the control point is the current point. Example: a curve ending at (10,10)
    // with its last control point at (8,6) reflects to (12,14).
    if ((quad && lastCurve == Quad) || (!quad && lastCurve == Cubic)) {
      *x = 2 * curX - ctrlX;
      *y = 2 * curY - ctrlY;
    } else {
      *x = curX;
      *y = curY;
    }
  }
  void close() {
    // Close records the subpath start as its end point, and the current point returns there.
    push({Segment::Close, 0, 0, 0, 0, startX, startY});
    curX = startX;
    curY = startY;
    lastCurve = None;
  }
};

// Drawing mode: from the start point of a path to its end opcode.
util::Status readDrawing(Reader& r, PathBuilder& pb) {
  for (;;) {
    // Checked before every opcode, so a point that left the float range stops decoding at the next
    // opcode.
    if (!pb.finite) return util::fail(util::newError("iconvg: coordinate out of range"));
    uint8_t op;
    if (!r.byte(&op)) return util::fail(errEnd());
    auto coords = [&](float* v, int n) {
      for (int i = 0; i < n; i++)
        if (!r.coordinate(&v[i])) return false;
      return true;
    };
    if (op < 0xc0) {
      // Example: op 0x23 gives kind 1 (relative line) and 4 repetitions; op 0x45 gives kind 2 + (5
      // >> 4) = 2 and 6 repetitions.
      int kind = op < 0x40 ? (op >> 5) : 2 + ((op - 0x40) >> 4);
      int reps = op < 0x40 ? 1 + (op & 0x1f) : 1 + (op & 0x0f);
      // kind: 0 L, 1 l, 2 T, 3 t, 4 Q, 5 q, 6 S, 7 s, 8 C, 9 c
      bool rel = kind % 2 == 1;
      for (int i = 0; i < reps; i++) {
        float v[6];
        // The relative origin is taken again for each repetition, so every step starts from the
        // end of the one before it; within one step, all coordinates share that origin.
        float ox = rel ? pb.curX : 0, oy = rel ? pb.curY : 0;
        // kind / 2 joins each absolute form with its relative twin.
        switch (kind / 2) {
          case 0:
            if (!coords(v, 2)) return util::fail(errEnd());
            pb.lineTo(ox + v[0], oy + v[1]);
            break;
          case 1: {
            if (!coords(v, 2)) return util::fail(errEnd());
            float cx, cy;
            pb.reflected(true, &cx, &cy);
            pb.quadTo(cx, cy, ox + v[0], oy + v[1]);
            break;
          }
          case 2:
            if (!coords(v, 4)) return util::fail(errEnd());
            pb.quadTo(ox + v[0], oy + v[1], ox + v[2], oy + v[3]);
            break;
          case 3: {
            if (!coords(v, 4)) return util::fail(errEnd());
            float cx, cy;
            pb.reflected(false, &cx, &cy);
            pb.cubicTo(cx, cy, ox + v[0], oy + v[1], ox + v[2], oy + v[3]);
            break;
          }
          case 4:
            if (!coords(v, 6)) return util::fail(errEnd());
            pb.cubicTo(ox + v[0], oy + v[1], ox + v[2], oy + v[3], ox + v[4], oy + v[5]);
            break;
        }
      }
      continue;
    }
    float v[2];
    switch (op) {
      case 0xe1:  // close, end of path
        pb.close();
        return {};
      case 0xe2:  // close, absolute move
      case 0xe3:  // close, relative move
        pb.close();
        if (!coords(v, 2)) return util::fail(errEnd());
        // The relative move starts from the current point after close, which is the start of the
        // subpath just closed.
        if (op == 0xe3) {
          v[0] += pb.curX;
          v[1] += pb.curY;
        }
        pb.moveTo(v[0], v[1]);
        break;
      case 0xe6:
      case 0xe7:  // horizontal line
        if (!coords(v, 1)) return util::fail(errEnd());
        // Horizontal and vertical lines keep the other coordinate of the current point.
        pb.lineTo(op == 0xe7 ? pb.curX + v[0] : v[0], pb.curY);
        break;
      case 0xe8:
      case 0xe9:  // vertical line
        if (!coords(v, 1)) return util::fail(errEnd());
        pb.lineTo(pb.curX, op == 0xe9 ? pb.curY + v[0] : v[0]);
        break;
      // 0xe0, 0xe4, 0xe5 and every opcode above 0xe9 come here as invalid.
      default:
        if (op < 0xe0)  // elliptical arcs
          return util::fail(util::errorf("iconvg: unsupported drawing opcode 0x%x", int(op)));
        return util::fail(util::errorf("iconvg: invalid drawing opcode 0x%x", int(op)));
    }
  }
}

}  // namespace

util::Result<Metadata> decodeMetadata(std::span<const uint8_t> data) {
  Reader r(data);
  return readMetadata(r);
}

util::Result<Image> decode(std::span<const uint8_t> data) {
  Reader r(data);
  auto md = readMetadata(r);
  if (!md) return util::fail(md.error());
  Image img{*md, {}};
  // Reads opcodes until the data ends; a path whose closing opcode is missing makes readDrawing
  // fail with errEnd.
  while (!r.done()) {
    uint8_t op;
    // This read cannot fail, because the loop checked done.
    r.byte(&op);
    // These opcodes carry no operand.
    if (op < 0x80) continue;        // colour and number register selectors
    if (op >= 0xa8 && op < 0xc0) {  // number registers: one number, not used for drawing
      // Real, coordinate or zero-to-one number; only its length matters here.
      float v;
      // 0xb0..0xb7 take a coordinate, and the rest of 0xa8..0xbf take a real; both forms have the
      // same byte length.
      bool ok = (op >= 0xb0 && op < 0xb8) ? r.coordinate(&v) : r.real(&v);
      if (!ok) return util::fail(errEnd());
      continue;
    }
    // All of 0xc0..0xc6 are handled alike, since the fill colour comes from the caller.
    if (op >= 0xc0 && op <= 0xc6) {  // start of a filled path
      PathBuilder pb;
      float x, y;
      if (!r.coordinate(&x) || !r.coordinate(&y)) return util::fail(errEnd());
      pb.moveTo(x, y);
      if (auto st = readDrawing(r, pb); !st) return util::fail(st.error());
      img.paths.push_back(std::move(pb.path));
      continue;
    }
    if (op == 0xc7) {  // level of detail: two reals
      float lo, hi;
      if (!r.real(&lo) || !r.real(&hi)) return util::fail(errEnd());
      continue;
    }
    if (op < 0xa8)  // colour registers
      return util::fail(util::errorf("iconvg: unsupported styling opcode 0x%x", int(op)));
    return util::fail(util::errorf("iconvg: invalid styling opcode 0x%x", int(op)));
  }
  return img;
}

}  // namespace ui::iconvg
