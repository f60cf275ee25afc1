// Fonts for the software canvas: faces found through fontconfig by name and
// weight, opened with SDL_ttf at a pixel height, kept open for the life of
// the process so repaints every few milliseconds do not reopen files.
//
// Window thread only (SDL_ttf and the cache are not locked). Never throws;
// where no installed face opens, the face the program carries is used.
#ifndef PLATFORM_LINUX_FONT_LIBRARY_H_
#define PLATFORM_LINUX_FONT_LIBRARY_H_

#include <SDL_ttf.h>

#include <string>

#include "platform/canvas.h"

namespace platform {

struct FontFile {
  std::string path;
  int index = 0;
  // The family fontconfig chose, which may differ from the one asked for.
  std::string family;
};

// The installed face that best matches `face` at `weight` (100..900);
// weights below regular (400) are asked as regular. Fontconfig always
// proposes something; false only when it has no fonts at all.
bool FindFontFile(const std::string& face, int weight, FontFile* found);

// True when `family` is `face` itself or a face drawn to the same metrics
// (so text laid out for one fits the same way in the other).
bool IsSameOrMetricCompatible(const std::string& face,
                              const std::string& family);

// An open font for `spec`; the library owns it. A positive height is the
// whole cell (ascent plus descent), a negative one the character height,
// as callers describing fonts in pixels expect.
TTF_Font* OpenFont(const FontSpec& spec);

// The face compiled into the program (platform/linux/fallback_face.h) at
// `height` as OpenFont takes it; OpenFont falls back to it when no
// installed face can be found or opened. The caller owns the font.
TTF_Font* OpenFallbackFont(int height);

// The text as one surface (ARGB8888 with alpha): one line, or with
// kTextWordBreak lines wrapped to `width` (centred with kTextCenter).
// nullptr for an empty text or a font that cannot render it; the caller
// frees the surface.
SDL_Surface* RenderTextLines(TTF_Font* font,
                             const std::string& text,
                             Colour colour,
                             uint32_t format,
                             int32_t width);

}  // namespace platform

#endif  // PLATFORM_LINUX_FONT_LIBRARY_H_
