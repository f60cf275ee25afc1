// Pictures from the program's own resources.
#ifndef ENGINE_IMAGE_RESOURCE_H_
#define ENGINE_IMAGE_RESOURCE_H_

#include <cstdint>

#include "platform/canvas.h"

// The picture with resource identifier `id`: a "PNG" resource when one
// exists, otherwise the bitmap resource. A PNG that does not decode gives
// an empty image without trying the bitmap (the PNG is what the product
// meant to show). Missing resources give an empty image. Any thread; never
// throws.
platform::Image LoadImageResource(uint32_t id);

#endif  // ENGINE_IMAGE_RESOURCE_H_
