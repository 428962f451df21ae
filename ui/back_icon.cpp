#include "ui/back_icon.h"

namespace ui {
namespace {

// M16,-2 H-8.34 l11.19,-11.19 L0,-16 l-16,16 16,16 2.81,-2.81 L-8.34,2 H16 v-4 z
const uint8_t kBackIcon[43] = {
    0x89, 0x49, 0x56, 0x47,                                // magic
    0x02,                                                  // one metadata chunk
    0x0a, 0x00, 0x50, 0x50, 0xb0, 0xb0,                    // length 5, view box -24 -24 24 24
    0xc0, 0xa0, 0x7c,                                      // filled path from (16, -2)
    0xe6, 0xa9, 0x77,                                      // H -8.34375
    0x20, 0x31, 0x8b, 0xd1, 0x74,                          // l 11.1875 -11.1875
    0x00, 0x80, 0x60,                                      // L 0 -16
    0x22, 0x60, 0xa0, 0xa0, 0xa0, 0xd1, 0x82, 0x31, 0x7d,  // l -16 16, 16 16, 2.8125 -2.8125
    0x00, 0xa9, 0x77, 0x84,                                // L -8.34375 2
    0xe6, 0xa0,                                            // H 16
    0xe9, 0x78,                                            // v -4
    0xe1,                                                  // close, end of path
};

}  // namespace

std::span<const uint8_t> backIconData() { return kBackIcon; }

}  // namespace ui
