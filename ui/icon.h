// A vector icon from IconVG data, drawn at a size and colour of the caller's choice.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "ui/context.h"
#include "ui/iconvg.h"

namespace ui {

class Icon {
 public:
  Icon() = default;  // an empty icon draws nothing
  static util::Result<Icon> fromIconVG(std::span<const uint8_t> data);

  bool empty() const { return !image_; }
  const iconvg::Image& image() const { return *image_; }
  uint64_t id() const { return id_; }  // identifies the image for texture caches

  // Square, sizeDp on each side.
  Dimensions layout(const Context& gtx, Color color, float sizeDp) const;

 private:
  std::shared_ptr<const iconvg::Image> image_;
  uint64_t id_ = 0;
};

}  // namespace ui
