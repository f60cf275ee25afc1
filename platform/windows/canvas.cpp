// The Win32 window is not built yet (windows/app_window.cpp), so nothing
// draws: a picture is not resampled, which the layout takes as no picture,
// and a text has no height until fonts are opened here.
#include "platform/canvas.h"

namespace platform {

Image ScaleImage(const Image& /*image*/,
                 int32_t /*width*/,
                 int32_t /*height*/) {
  return Image();
}

int32_t TextHeight(const std::string& /*text*/,
                   int32_t /*width*/,
                   const FontSpec& /*font*/,
                   uint32_t /*format*/) {
  return 0;
}

}  // namespace platform
