// The product picture at the top of the progress window, drawn at its own
// size from its top-left position.
//
// Window thread only. The window is borrowed, never owned. Nothing here
// throws.
#ifndef ENGINE_PRODUCT_IMAGE_H_
#define ENGINE_PRODUCT_IMAGE_H_

#include <cstdint>

#include "platform/canvas.h"
#include "platform/window.h"

class ProductImage {
 public:
  ProductImage() = default;
  ProductImage(const ProductImage&) = delete;
  ProductImage& operator=(const ProductImage&) = delete;

  void SetWindow(platform::Window* window) { window_ = window; }
  // An empty image (a missing resource) paints nothing and has size 0 x 0.
  void SetImage(platform::Image image);
  void SetPosition(int32_t x, int32_t y);
  int32_t Width() const { return image_.width; }
  int32_t Height() const { return image_.height; }
  // The area the picture covers at its position.
  platform::Rect Rect() const;

  // Marks the picture's area for the next paint; does nothing without a
  // window.
  void Invalidate();
  void Paint(platform::Canvas& canvas) const;

 private:
  platform::Window* window_ = nullptr;
  int32_t x_ = 0;
  int32_t y_ = 0;
  platform::Image image_;
};

#endif  // ENGINE_PRODUCT_IMAGE_H_
