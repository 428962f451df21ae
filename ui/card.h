// A surface with rounded corners and a drop shadow. It is exactly as large as its
// content (the content gets no minimum size) and sits at the top left of its area.
#pragma once

#include "ui/context.h"
#include "ui/theme.h"

namespace ui {

// One layer of a shadow: black at alpha, moved down by offsetY and fading out over blur.
struct ShadowLayer {
  float offsetY;  // dp
  float blur;     // dp
  uint8_t alpha;
};

struct Card {
  Color color{255, 255, 255, 255};
  float cornerRadius = 4;  // dp
  float elevation = 4;     // dp
  Dimensions layout(const Context& gtx, const Widget& content) const;
  // Ambient, penumbra and umbra for this elevation (alpha 16, 32, 48).
  std::vector<ShadowLayer> shadowLayers() const;
};

Card card(const Theme& th);

// Adds one shadow layer as a single mesh: the rounded rectangle filled at alpha, its
// edge fading to transparent over blur (per-vertex alpha).
void drawShadowLayer(const Context& gtx, Rect r, float radiusPx, float offsetYPx, float blurPx, uint8_t alpha);

}  // namespace ui
