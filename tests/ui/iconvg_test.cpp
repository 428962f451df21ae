/*
 * Checks the IconVG decoder and the icon rasterizer against the back icon and hand-built byte
 * streams. decodeMetadata reads only the header and view box, while decode also turns the drawing
 * body into absolute segments: smooth forms are resolved by mirroring the previous control point.
 * Each malformed input must fail with one exact message, and coordinates that overflow the float
 * range are refused. The raster tests probe pixels known to lie inside or outside the arrow, and
 * check that sizes that are zero or negative are refused.
 */
#include "ui/iconvg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ui/back_icon.h"
#include "ui/icon_raster.h"

namespace ui {
namespace {

using iconvg::Segment;

// The back icon must be exactly 43 bytes with a view box from -24 to 24 on both axes.
TEST(IconVG, BackIconIs43BytesWithTheViewBox) {
  auto data = backIconData();
  EXPECT_EQ(data.size(), 43u);
  auto md = iconvg::decodeMetadata(data);
  ASSERT_TRUE(md) << md.error().text();
  EXPECT_EQ(md->viewBox.minX, -24);
  EXPECT_EQ(md->viewBox.minY, -24);
  EXPECT_EQ(md->viewBox.maxX, 24);
  EXPECT_EQ(md->viewBox.maxY, 24);
}

// One path of eleven segments. The Close segment carries the point where the path began, (16, -2).
TEST(IconVG, BackIconDecodesToTheArrowPath) {
  auto img = iconvg::decode(backIconData());
  ASSERT_TRUE(img) << img.error().text();
  ASSERT_EQ(img->paths.size(), 1u);
  struct P {
    Segment::Kind kind;
    float x, y;
  };
  // The arrow's outline on the -24..24 view box (1/64 steps).
  const std::vector<P> want = {
      {Segment::MoveTo, 16, -2},
      {Segment::LineTo, -8.34375f, -2},
      {Segment::LineTo, 2.84375f, -13.1875f},
      {Segment::LineTo, 0, -16},
      {Segment::LineTo, -16, 0},
      {Segment::LineTo, 0, 16},
      {Segment::LineTo, 2.8125f, 13.1875f},
      {Segment::LineTo, -8.34375f, 2},
      {Segment::LineTo, 16, 2},
      {Segment::LineTo, 16, -2},
      {Segment::Close, 16, -2},
  };
  // got must match want in count first, so that the loop below never reads past either vector.
  const auto& got = img->paths[0].segments;
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_FLOAT_EQ(got[i].x, want[i].x) << i;
    EXPECT_FLOAT_EQ(got[i].y, want[i].y) << i;
  }
}

// The tests read the first four bytes as the magic and the fifth as the metadata count (see the
// "short magic" and "no metadata count" cases); this helper puts both in front of a drawing body.
std::vector<uint8_t> withBody(std::vector<uint8_t> body) {
  // No metadata: the view box is -32..32.
  body.insert(body.begin(), {0x89, 'I', 'V', 'G', 0x00});
  return body;
}

// Relative forms add to the current point: the h step of -1 from x = 4 after the s segment gives
// 3, and the absolute V keeps x while setting y. A smooth segment mirrors the previous control
// through the current point: 2·(8,8) − (8,0) = (8,16), and 2·(2,2) − (1,1) = (3,3).
TEST(IconVG, CurvesAndRelativeForms) {
  // Start (0,0); q (ctrl 8,0 end 8,8) relative; t relative to (8,16) reflecting the control;
  // C absolute; s relative; V, h, then close.
  auto img = iconvg::decode(withBody({0xc0, 0x80, 0x80, 0x70, 0x90, 0x80, 0x90, 0x90,  // q
                                      0x50, 0x80, 0x90,                                // t
                                      0xa0, 0x80, 0x80, 0x82, 0x82, 0x84, 0x84,        // C
                                      0x90, 0x82, 0x82, 0x84, 0x84,                    // s
                                      0xe8, 0x70, 0xe7, 0x7e, 0xe1}));
  ASSERT_TRUE(img) << img.error().text();
  const auto& s = img->paths.at(0).segments;
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s[1].kind, Segment::QuadTo);
  EXPECT_FLOAT_EQ(s[1].x1, 8);
  EXPECT_FLOAT_EQ(s[1].y, 8);
  EXPECT_EQ(s[2].kind, Segment::QuadTo);  // smooth: control mirrored through (8,8)
  EXPECT_FLOAT_EQ(s[2].x1, 8);
  EXPECT_FLOAT_EQ(s[2].y1, 16);
  EXPECT_FLOAT_EQ(s[2].x, 8);
  EXPECT_FLOAT_EQ(s[2].y, 16);
  EXPECT_EQ(s[3].kind, Segment::CubicTo);
  EXPECT_FLOAT_EQ(s[3].x, 2);
  EXPECT_EQ(s[4].kind, Segment::CubicTo);  // smooth cubic: first control mirrored through (2,2)
  EXPECT_FLOAT_EQ(s[4].x1, 3);
  EXPECT_FLOAT_EQ(s[4].y1, 3);
  EXPECT_FLOAT_EQ(s[4].x, 4);
  EXPECT_FLOAT_EQ(s[4].y, 4);
  EXPECT_FLOAT_EQ(s[5].y, -8);  // V -8
  EXPECT_FLOAT_EQ(s[6].x, 3);   // h -1
  EXPECT_EQ(s[7].kind, Segment::Close);
}

// The wording sets apart a known opcode the decoder does not handle ("unsupported") from a
// reserved one ("invalid"). The last two cases check overflow on relative sums and on mirrored
// control points, not only on the coordinates as read.
TEST(IconVG, MalformedDataGivesErrors) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "iconvg: invalid magic identifier"},
      {"short magic", {0x89, 'I', 'V'}, "iconvg: invalid magic identifier"},
      {"wrong magic", {0x89, 'P', 'N', 'G', 0x00}, "iconvg: invalid magic identifier"},
      {"no metadata count", {0x89, 'I', 'V', 'G'}, "iconvg: invalid metadata"},
      {"chunk past the end", {0x89, 'I', 'V', 'G', 0x02, 0x0a, 0x00, 0x50}, "iconvg: invalid metadata chunk length"},
      {"empty view box", {0x89, 'I', 'V', 'G', 0x02, 0x0a, 0x00, 0x50, 0x50, 0x50, 0xb0}, "iconvg: invalid view box"},
      {"view box too long",
       {0x89, 'I', 'V', 'G', 0x02, 0x0c, 0x00, 0x50, 0x50, 0xb0, 0xb0, 0x00},
       "iconvg: invalid view box"},
      {"identifiers out of order",
       {0x89, 'I', 'V', 'G', 0x04, 0x02, 0x02, 0x0a, 0x00, 0x50, 0x50, 0xb0, 0xb0},
       "iconvg: invalid metadata identifier order"},
      {"unknown identifier", {0x89, 'I', 'V', 'G', 0x02, 0x02, 0x08}, "iconvg: unsupported metadata identifier 4"},
      {"path cut short", withBody({0xc0, 0x80}), "iconvg: unexpected end of data"},
      {"path not ended", withBody({0xc0, 0x80, 0x80, 0x00, 0x90}), "iconvg: unexpected end of data"},
      {"arc", withBody({0xc0, 0x80, 0x80, 0xc0}), "iconvg: unsupported drawing opcode 0xc0"},
      {"reserved drawing opcode", withBody({0xc0, 0x80, 0x80, 0xe4}), "iconvg: invalid drawing opcode 0xe4"},
      {"reserved styling opcode", withBody({0xc8}), "iconvg: invalid styling opcode 0xc8"},
      {"colour register", withBody({0x80, 0x00}), "iconvg: unsupported styling opcode 0x80"},
      // 0x7f61b1e7 is the 4-byte coordinate 3e38: finite, but twice it is not.
      {"relative steps past the float range",
       withBody({0xc0, 0x80, 0x80, 0x21, 0xe7, 0xb1, 0x61, 0x7f, 0x80, 0xe7, 0xb1, 0x61, 0x7f, 0x80, 0xe1}),
       "iconvg: coordinate out of range"},
      {"mirrored control point past the float range",  // Q (-3e38,0) (3e38,0), then T (0,0)
       withBody({0xc0, 0x80, 0x80, 0x60, 0xe7, 0xb1, 0x61, 0xff, 0x80, 0xe7, 0xb1, 0x61, 0x7f, 0x80, 0x40, 0x80, 0x80,
                 0xe1}),
       "iconvg: coordinate out of range"},
  };
  // ASSERT_FALSE stops the loop at the first case that wrongly decodes, since img.error() would
  // not hold an error then.
  for (const auto& c : cases) {
    auto img = iconvg::decode(c.data);
    ASSERT_FALSE(img) << c.what;
    EXPECT_EQ(img.error().text(), c.error) << c.what;
  }
  // The metadata check alone does not look at the body.
  EXPECT_TRUE(iconvg::decodeMetadata(withBody({0xc8})));
}

// 48 px over a 48-unit view box is one unit per pixel. For example, probe (10, 0) reads pixel (34,
// 24).
TEST(IconVG, BackIconRasterFillsTheArrowOnly) {
  auto img = iconvg::decode(backIconData());
  ASSERT_TRUE(img);
  const Color white{255, 255, 255, 255};
  auto r = rasterize(*img, 48, 48, white);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->pixels.size(), 48u * 48 * 4);
  // View box -24..24 on 48 px: pixel (x, y) covers view-box (x-24 .. x-23).
  auto at = [&](float vx, float vy) { return r->at(int(vx + 24), int(vy + 24)); };
  struct Probe {
    float x, y;
    bool inside;
  };
  const std::vector<Probe> probes = {
      {10, 0, true},                      // shaft
      {-12, 0, true},                     // near the tip
      {-4, -10, true},                    // upper wing
      {-4, 9, true},                      // lower wing
      {10, -6, false},                    // above the shaft
      {10, 6, false},                     // below the shaft
      {20, 0, false},                     // past the shaft's end
      {-20, 0, false},                    // past the tip
      {-20, -20, false}, {8, 12, false},  // between the lower wing and the shaft's end
  };
  // Outside probes check only alpha 0, so the colour of transparent pixels is left free.
  for (const auto& p : probes) {
    Color c = at(p.x, p.y);
    if (p.inside) {
      EXPECT_EQ(c, white) << p.x << "," << p.y;
    } else {
      EXPECT_EQ(c.a, 0) << p.x << "," << p.y;
    }
  }
  // The colour asked for is the colour drawn.
  auto red = rasterize(*img, 48, 48, {200, 10, 20, 255});
  ASSERT_TRUE(red);
  // Pixel (34, 24) is the shaft probe (10, 0), which must take the requested colour exactly.
  EXPECT_EQ(red->at(34, 24), (Color{200, 10, 20, 255}));
}

// A width of 0 and a height of -1 must both be refused before anything is drawn.
TEST(IconVG, RasterRejectsBadSizes) {
  auto img = iconvg::decode(backIconData());
  ASSERT_TRUE(img);
  EXPECT_FALSE(rasterize(*img, 0, 10, {}));
  EXPECT_FALSE(rasterize(*img, 10, -1, {}));
}

}  // namespace
}  // namespace ui
