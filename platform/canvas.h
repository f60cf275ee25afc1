// What painting needs: decoded images, a drawing surface and fonts. The
// engine's drawing objects paint through Canvas; the shell hands them one
// backed by the window's back buffer, tests one backed by a plain surface.
#ifndef PLATFORM_CANVAS_H_
#define PLATFORM_CANVAS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"

namespace platform {

// A colour as configured: 0x00BBGGRR (red in the lowest byte).
using Colour = uint32_t;

// A decoded picture: `width` x `height` pixels, top row first, each pixel
// 0xAARRGGBB with premultiplied alpha.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;

  bool Empty() const { return width <= 0 || height <= 0; }
};

// Text-drawing flags the status line uses.
inline constexpr uint32_t kTextCenter = 0x1;
inline constexpr uint32_t kTextWordBreak = 0x10;

struct FontSpec {
  std::string face = "Arial";
  int32_t height = 16;   // pixels
  int32_t weight = 100;  // 100 (thin) .. 900 (black), 400 normal
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  // A filled interior in `brush` with a one-pixel border in `pen`.
  virtual void Rectangle(const Rect& rect, Colour pen, Colour brush) = 0;
  // Copies `source` of the image stretched onto `destination`; empty
  // rectangles draw nothing.
  virtual void Blit(const Image& image,
                    const Rect& destination,
                    const Rect& source) = 0;
  // Draws the text inside `rect` on a transparent background; with
  // kTextWordBreak lines wrap at word boundaries, with kTextCenter each line
  // is centred.
  virtual void DrawText(const std::string& text,
                        const Rect& rect,
                        const FontSpec& font,
                        Colour colour,
                        uint32_t format) = 0;
};

// `image` resampled to `width` x `height` with a smoothing filter (never
// the nearest pixel), for a picture drawn larger on a denser display. An
// empty image for an empty one or a size below 1.
Image ScaleImage(const Image& image, int32_t width, int32_t height);

// The height the text takes when drawn into a rectangle `width` wide with
// `format` (its wrapped lines with kTextWordBreak, else one); 0 for an
// empty text. Window thread only, as drawing.
int32_t TextHeight(const std::string& text,
                   int32_t width,
                   const FontSpec& font,
                   uint32_t format);

// Decoders for image resources. Both answer an empty image for bytes they
// cannot decode.
Image DecodePng(const uint8_t* data, size_t size);
// A bitmap resource: a device-independent bitmap without the 14-byte file
// header (how bitmap resources are stored), or a whole .bmp file.
Image DecodeBitmap(const uint8_t* data, size_t size);

// A canvas over a fresh surface of the given size, for off-screen painting
// and tests; `Pixels` reads back what was drawn (0xAARRGGBB, top row first).
class SurfaceCanvas : public Canvas {
 public:
  static std::unique_ptr<SurfaceCanvas> Create(int32_t width, int32_t height);
  virtual uint32_t PixelAt(int32_t x, int32_t y) const = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
};

}  // namespace platform

#endif  // PLATFORM_CANVAS_H_
