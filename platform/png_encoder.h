// Writing pictures as PNG files (libpng behind it), for the files other
// programs read, such as the icons of the user's icon theme.
// Any thread; never throws.
#ifndef PLATFORM_PNG_ENCODER_H_
#define PLATFORM_PNG_ENCODER_H_

#include <string>

#include "platform/canvas.h"

namespace platform {

// The bytes of a PNG file (8-bit RGBA, straight alpha, as PNG stores it)
// holding `image`, whose pixels are premultiplied. False for an empty image
// or when the encoder fails; `png` is then untouched.
bool EncodePng(const Image& image, std::string* png);

}  // namespace platform

#endif  // PLATFORM_PNG_ENCODER_H_
