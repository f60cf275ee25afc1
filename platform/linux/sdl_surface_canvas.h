// The canvas over an SDL software surface (ARGB8888, blend mode none): the
// window's back buffer and the off-screen surfaces of SurfaceCanvas::Create.
//
// Window thread only. Never throws; drawing outside the surface is clipped.
#ifndef PLATFORM_LINUX_SDL_SURFACE_CANVAS_H_
#define PLATFORM_LINUX_SDL_SURFACE_CANVAS_H_

#include <SDL.h>

#include <string>

#include "platform/canvas.h"

namespace platform {

class SdlSurfaceCanvas : public SurfaceCanvas {
 public:
  // Paints into `surface`, which must be ARGB8888; owns it (frees it on
  // destruction) only when `owned`.
  SdlSurfaceCanvas(SDL_Surface* surface, bool owned);
  ~SdlSurfaceCanvas() override;
  SdlSurfaceCanvas(const SdlSurfaceCanvas&) = delete;
  SdlSurfaceCanvas& operator=(const SdlSurfaceCanvas&) = delete;

  // A new ARGB8888 surface with blend mode none, cleared to transparent
  // black; nullptr when SDL cannot allocate it.
  static SDL_Surface* CreateSurface(int32_t width, int32_t height);

  void Rectangle(const Rect& rect, Colour pen, Colour brush) override;
  void Blit(const Image& image,
            const Rect& destination,
            const Rect& source) override;
  void DrawText(const std::string& text,
                const Rect& rect,
                const FontSpec& font,
                Colour colour,
                uint32_t format) override;

  uint32_t PixelAt(int32_t x, int32_t y) const override;
  int32_t Width() const override { return surface_->w; }
  int32_t Height() const override { return surface_->h; }

  // Fills the whole surface with one 0xAARRGGBB value.
  void Clear(uint32_t pixel);
  // Every drawing call changes pixels inside `rect` only (and costs only
  // what falls inside it); ClearClip ends that.
  void SetClip(const Rect& rect);
  void ClearClip();
  // Fills `rect` (within the clip) with one 0xAARRGGBB value.
  void Fill(const Rect& rect, uint32_t pixel);
  SDL_Surface* surface() const { return surface_; }

 private:
  // The last texts rendered: a repaint of the same words (an exposed
  // window, a paint next to them) blits them instead of laying them out and
  // rasterising them again. A few, since one paint draws several texts
  // (the status and detail lines, the close control's cross).
  struct RenderedText {
    std::string text;
    FontSpec font;
    Colour colour = 0;
    uint32_t format = 0;
    int32_t width = 0;
    SDL_Surface* lines = nullptr;
    uint64_t used = 0;
  };
  static constexpr size_t kRenderedTexts = 4;

  Rect Visible(const Rect& rect) const;
  uint32_t* Row(int32_t y) const;
  SDL_Surface* TextLines(const std::string& text,
                         const FontSpec& font,
                         Colour colour,
                         uint32_t format,
                         int32_t width);

  SDL_Surface* surface_;
  bool owned_;
  bool clipped_ = false;
  Rect clip_;
  RenderedText rendered_[kRenderedTexts];
  uint64_t uses_ = 0;
};

// 0x00BBGGRR as configured -> opaque 0xAARRGGBB.
uint32_t ColourToPixel(Colour colour);

}  // namespace platform

#endif  // PLATFORM_LINUX_SDL_SURFACE_CANVAS_H_
