/*
 * Holds one image and its top-left position in a window and paints it there unscaled. Rect gives
 * the covered area to both Paint and Invalidate.
 */
#include "engine/product_image.h"

#include <utility>

void ProductImage::SetImage(platform::Image image) {
  image_ = std::move(image);
}

void ProductImage::SetPosition(int32_t x, int32_t y) {
  x_ = x;
  y_ = y;
}

platform::Rect ProductImage::Rect() const {
  return {x_, y_, x_ + image_.width, y_ + image_.height};
}

void ProductImage::Invalidate() {
  if (window_)
    window_->Invalidate(Rect());
}

void ProductImage::Paint(platform::Canvas& canvas) const {
  if (image_.Empty())
    return;
  canvas.Blit(image_, Rect(), {0, 0, image_.width, image_.height});
}
