/*
 * Draws rectangles, images and text into a 32-bit ARGB SDL surface by writing its pixel rows
 * directly. Every drawing call is first cut down by Visible, which limits it to the surface and,
 * when set, to the clip rectangle. Text is laid out and rasterised by RenderTextLines into a
 * separate surface. That surface is kept in a small least-recently-used cache and blended onto the
 * target under an SDL clip rectangle. Free functions convert configured colours to pixels, scale
 * images bilinearly, and measure wrapped text through the same layout path that drawing uses.
 */
#include "platform/linux/sdl_surface_canvas.h"

#include <algorithm>

#include "platform/linux/font_library.h"

namespace platform {
namespace {

// The overlap of two rectangles; rectangles that do not overlap give right <= left or bottom <=
// top, which IsEmpty reports, e.g. {0,0,10,10} and {20,0,30,10} give {20,0,10,10}.
Rect Intersect(const Rect& a, const Rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top),
          std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const Rect& rect) {
  return rect.right <= rect.left || rect.bottom <= rect.top;
}

}  // namespace

// Red sits in the low byte of the configured value, so pure red 0x000000FF becomes 0xFFFF0000.
uint32_t ColourToPixel(Colour colour) {
  const uint32_t red = colour & 0xFF;
  const uint32_t green = (colour >> 8) & 0xFF;
  const uint32_t blue = (colour >> 16) & 0xFF;
  return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

SdlSurfaceCanvas::SdlSurfaceCanvas(SDL_Surface* surface, bool owned)
    : surface_(surface), owned_(owned) {}

SdlSurfaceCanvas::~SdlSurfaceCanvas() {
  for (RenderedText& rendered : rendered_)
    SDL_FreeSurface(rendered.lines);
  if (owned_)
    SDL_FreeSurface(surface_);
}

SDL_Surface* SdlSurfaceCanvas::CreateSurface(int32_t width, int32_t height) {
  // Sizes below 1 are raised to 1, so a request for a 0 by 0 surface still yields a 1 by 1 one
  // instead of failing.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(
      0, std::max(width, 1), std::max(height, 1), 32, SDL_PIXELFORMAT_ARGB8888);
  if (surface)
    SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_NONE);
  return surface;
}

std::unique_ptr<SurfaceCanvas> SurfaceCanvas::Create(int32_t width,
                                                     int32_t height) {
  SDL_Surface* surface = SdlSurfaceCanvas::CreateSurface(width, height);
  if (!surface)
    return nullptr;
  // Owned, so the canvas frees the surface when it is destroyed.
  return std::make_unique<SdlSurfaceCanvas>(surface, true);
}

// Returns an empty Image for an empty source, a size below 1, or any SDL failure. The source
// surface only borrows the image's pixels at a pitch of width * 4.
Image ScaleImage(const Image& image, int32_t width, int32_t height) {
  Image scaled;
  if (image.Empty() || width < 1 || height < 1)
    return scaled;
  SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<uint32_t*>(image.pixels.data()), image.width, image.height,
      32, image.width * 4, SDL_PIXELFORMAT_ARGB8888);
  SDL_Surface* to = SdlSurfaceCanvas::CreateSurface(width, height);
  // Bilinear: the pictures only ever grow here (scales of 1 to 4), where
  // it is smooth; the nearest pixel would draw them in blocks.
  if (from && to && SDL_SoftStretchLinear(from, nullptr, to, nullptr) == 0) {
    scaled.width = width;
    scaled.height = height;
    scaled.pixels.resize(static_cast<size_t>(width) * height);
    // Rows are copied one by one because the target surface's pitch may be larger than width * 4
    // bytes.
    for (int32_t y = 0; y < height; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(
          static_cast<const uint8_t*>(to->pixels) +
          static_cast<ptrdiff_t>(y) * to->pitch);
      std::copy(row, row + width, scaled.pixels.begin() + y * width);
    }
  }
  SDL_FreeSurface(from);
  SDL_FreeSurface(to);
  return scaled;
}

int32_t TextHeight(const std::string& text,
                   int32_t width,
                   const FontSpec& font,
                   uint32_t format) {
  // Empty text, or a font that cannot be opened, measures 0.
  TTF_Font* ttf = text.empty() ? nullptr : OpenFont(font);
  if (!ttf)
    return 0;
  // A text that fits on one line is measured without being drawn: the
  // status line's words change with every speed figure.
  int w = 0, h = 0;
  if (!(format & kTextWordBreak) ||
      (text.find('\n') == std::string::npos &&
       TTF_SizeUTF8(ttf, text.c_str(), &w, &h) == 0 && w <= width))
    return TTF_FontHeight(ttf);
  // Laid out as drawing lays it out: the lines of the same wrapping.
  SDL_Surface* lines = RenderTextLines(ttf, text, 0, format, width);
  // Falls back to one font height when rendering fails.
  const int32_t height = lines ? lines->h : TTF_FontHeight(ttf);
  SDL_FreeSurface(lines);
  return height;
}

// Pitch is in bytes, so the offset is taken on a byte pointer; ptrdiff_t keeps y * pitch from
// overflowing int.
uint32_t* SdlSurfaceCanvas::Row(int32_t y) const {
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface_->pixels) +
                                     static_cast<ptrdiff_t>(y) *
                                         surface_->pitch);
}

// Reads outside the surface return 0; the clip rectangle is not applied here.
uint32_t SdlSurfaceCanvas::PixelAt(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= surface_->w || y >= surface_->h)
    return 0;
  return Row(y)[x];
}

void SdlSurfaceCanvas::SetClip(const Rect& rect) {
  clipped_ = true;
  clip_ = rect;
}

void SdlSurfaceCanvas::ClearClip() {
  clipped_ = false;
}

Rect SdlSurfaceCanvas::Visible(const Rect& rect) const {
  // Clipping to the surface first makes a clip rectangle larger than the surface harmless.
  const Rect inside = Intersect(rect, {0, 0, surface_->w, surface_->h});
  return clipped_ ? Intersect(inside, clip_) : inside;
}

void SdlSurfaceCanvas::Clear(uint32_t pixel) {
  Fill({0, 0, surface_->w, surface_->h}, pixel);
}

// Right and bottom are exclusive: Fill({2,3,5,4}) writes x = 2, 3, 4 of row 3 only.
void SdlSurfaceCanvas::Fill(const Rect& rect, uint32_t pixel) {
  const Rect clipped = Visible(rect);
  if (IsEmpty(clipped))
    return;
  for (int32_t y = clipped.top; y < clipped.bottom; ++y)
    std::fill(Row(y) + clipped.left, Row(y) + clipped.right, pixel);
}

void SdlSurfaceCanvas::Rectangle(const Rect& rect, Colour pen, Colour brush) {
  if (IsEmpty(rect))
    return;
  // The pen fills the whole rectangle and the brush then covers all but a one-pixel border. A
  // rectangle 2 pixels wide or less has an empty interior, e.g. {0,0,2,2} insets to {1,1,1,1}, so
  // it ends up all pen.
  Fill(rect, ColourToPixel(pen));
  Fill({rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1},
       ColourToPixel(brush));
}

// No blending: source pixels, alpha included, overwrite the destination.
void SdlSurfaceCanvas::Blit(const Image& image,
                            const Rect& destination,
                            const Rect& source) {
  if (image.Empty() || IsEmpty(destination) || IsEmpty(source))
    return;
  const Rect clipped = Visible(destination);
  if (IsEmpty(clipped))
    return;
  // Scale factors come from the unclipped destination, so clipping never shifts which source pixel
  // a destination pixel samples.
  const int64_t dw = destination.Width();
  const int64_t dh = destination.Height();
  const int64_t sw = source.Width();
  const int64_t sh = source.Height();
  // Nearest pixel of the source for each destination pixel; parts of the
  // source outside the image leave the destination untouched.
  for (int32_t y = clipped.top; y < clipped.bottom; ++y) {
    // Computed in 64 bits so (y - top) * sh cannot overflow; a destination 20 high over a source
    // 10 high maps row offset 7 to 7 * 10 / 20 = 3.
    const int64_t sy = source.top + (y - destination.top) * sh / dh;
    if (sy < 0 || sy >= image.height)
      continue;
    const uint32_t* from =
        image.pixels.data() + sy * static_cast<int64_t>(image.width);
    uint32_t* to = Row(y);
    if (sw == dw) {
      // At its own width (the product image, the bar) a row is one copy
      // rather than a division per pixel.
      const int64_t shift = source.left - destination.left;
      const int64_t left = std::max<int64_t>(clipped.left, -shift);
      const int64_t right = std::min<int64_t>(clipped.right, image.width - shift);
      if (left < right)
        std::copy(from + left + shift, from + right + shift, to + left);
      continue;
    }
    for (int32_t x = clipped.left; x < clipped.right; ++x) {
      const int64_t sx = source.left + (x - destination.left) * sw / dw;
      if (sx >= 0 && sx < image.width)
        to[x] = from[sx];
    }
  }
}

void SdlSurfaceCanvas::DrawText(const std::string& text,
                                const Rect& rect,
                                const FontSpec& font,
                                Colour colour,
                                uint32_t format) {
  // Text never spills out of its rectangle, as with any clipped text box.
  const Rect visible = Visible(rect);
  if (text.empty() || IsEmpty(visible))
    return;
  // The text is laid out at the full rectangle's width, so wrapping does not change when only part
  // of the rectangle is visible.
  SDL_Surface* lines = TextLines(text, font, colour, format, rect.Width());
  if (!lines)
    return;
  int32_t x = rect.left;
  if (format & kTextCenter)
    x += (rect.Width() - lines->w) / 2;
  SDL_Rect clip{visible.left, visible.top, visible.Width(), visible.Height()};
  SDL_SetClipRect(surface_, &clip);
  SDL_Rect to{x, rect.top, lines->w, lines->h};
  SDL_BlitSurface(lines, nullptr, surface_, &to);
  // The clip is reset so later SDL blits onto this surface are not limited by it.
  SDL_SetClipRect(surface_, nullptr);
}

// The returned surface stays owned by the cache; callers must not free it, and it is only valid
// until its slot is reused.
SDL_Surface* SdlSurfaceCanvas::TextLines(const std::string& text,
                                         const FontSpec& font,
                                         Colour colour,
                                         uint32_t format,
                                         int32_t width) {
  RenderedText* oldest = &rendered_[0];
  for (RenderedText& last : rendered_) {
    if (last.lines && last.text == text && last.font.face == font.face &&
        last.font.height == font.height && last.font.weight == font.weight &&
        last.colour == colour && last.format == format && last.width == width) {
      // A hit takes a fresh counter value, marking it most recently used.
      last.used = ++uses_;
      return last.lines;
    }
    // Slots never filled keep used = 0, so they are chosen before any filled slot is evicted.
    if (last.used < oldest->used)
      oldest = &last;
  }
  TTF_Font* ttf = OpenFont(font);
  // On a font or rendering failure nullptr is returned and the cache is left unchanged.
  if (!ttf)
    return nullptr;
  SDL_Surface* lines = RenderTextLines(ttf, text, colour, format, width);
  if (lines) {
    // Blending lets the glyphs' alpha edges mix with what is already drawn.
    SDL_SetSurfaceBlendMode(lines, SDL_BLENDMODE_BLEND);
    SDL_FreeSurface(oldest->lines);
    *oldest = RenderedText{text, font, colour, format, width, lines, ++uses_};
  }
  return lines;
}

}  // namespace platform
