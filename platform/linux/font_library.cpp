#include "platform/linux/font_library.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "platform/file_mapping.h"
#include "platform/linux/fallback_face.h"

// Fontconfig loses a block while parsing its configuration files and keeps
// it for the life of the process; that is not ours to free, and a leak
// check of any program that draws text would fail on it. The same holds for
// the message bus library that SDL's desktop video driver opens on a real
// (or virtual) X display.
extern "C" __attribute__((weak, used)) const char*
__lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace platform {
namespace {

struct FontKey {
  std::string face;
  int height;
  int weight;
  bool operator<(const FontKey& other) const {
    return std::tie(face, height, weight) <
           std::tie(other.face, other.height, other.weight);
  }
};

struct FontCloser {
  void operator()(TTF_Font* font) const { TTF_CloseFont(font); }
};
using FontPtr = std::unique_ptr<TTF_Font, FontCloser>;

std::map<FontKey, FontPtr>& OpenFonts() {
  static auto* fonts = new std::map<FontKey, FontPtr>();
  return *fonts;
}

bool SameName(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// Says once per face that it was replaced by an unrelated one: the text
// still shows, but may not fit the way the product was designed.
void NoteSubstitute(const std::string& face, const std::string& family) {
  static auto* noted = new std::set<std::string>();
  if (noted->insert(face).second)
    std::fprintf(stderr, "Font \"%s\" is not installed; using \"%s\"\n",
                 face.c_str(), family.c_str());
}

bool EnsureTtf() {
  return TTF_WasInit() > 0 || TTF_Init() == 0;
}

// `open` opens the face at a point size (SDL_ttf's em square in pixels).
template <typename Open>
FontPtr OpenSized(const Open& open, int height) {
  const bool cell_height = height > 0;
  const int pixels = cell_height ? height : -height;
  FontPtr font(open(pixels > 0 ? pixels : 1));
  if (!font || !cell_height)
    return font;
  // SDL_ttf sizes by the em square; the cell is taller by the face's
  // ascent and descent, so scale once to make the cell the asked height.
  const int cell = TTF_FontHeight(font.get());
  if (cell > 0 && cell != pixels) {
    const int em = (pixels * pixels + cell / 2) / cell;
    TTF_SetFontSize(font.get(), em > 0 ? em : 1);
  }
  return font;
}

// Installed faces are read from a mapping kept for the life of the
// process: opened from the path, the library seeks and reads the file for
// the glyphs of every new text (the speed in the status line changes each
// second while a package downloads).
const FileMapping* MappedFace(const std::string& path) {
  static auto* faces = new std::map<std::string, FileMapping>();
  auto it = faces->find(path);
  if (it == faces->end())
    it = faces->emplace(path, FileMapping::OpenForReading(path)).first;
  const FileMapping& face = it->second;
  return face.IsOpen() && face.size() <= INT32_MAX ? &face : nullptr;
}

FontPtr OpenInstalled(const FontFile& file, int height) {
  const FileMapping* face = MappedFace(file.path);
  return OpenSized(
      [&file, face](int size) {
        if (!face)
          return TTF_OpenFontIndex(file.path.c_str(), size, file.index);
        return TTF_OpenFontIndexRW(
            SDL_RWFromConstMem(face->data(), static_cast<int>(face->size())),
            1, size, file.index);
      },
      height);
}

constexpr int kRegularWeight = 400;

}  // namespace

bool FindFontFile(const std::string& face, int weight, FontFile* found) {
  if (!FcInit())
    return false;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(face.c_str()));
  // The configured weight 100 comes from a desktop where the usual faces
  // have no lighter cut and so draw regular; asked literally, fontconfig
  // hands out an extra-light face wherever one is installed. Lighter than
  // regular is therefore asked as regular; bolder weights keep their value.
  const int requested = weight < kRegularWeight ? kRegularWeight : weight;
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(requested));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match)
    return false;
  FcChar8* file = nullptr;
  FcChar8* family = nullptr;
  int index = 0;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
  if (ok) {
    found->path = reinterpret_cast<const char*>(file);
    if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
      found->family = reinterpret_cast<const char*>(family);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch)
      found->index = index;
  }
  FcPatternDestroy(match);
  return ok;
}

bool IsSameOrMetricCompatible(const std::string& face,
                              const std::string& family) {
  static const struct {
    const char* face;
    const char* family;
  } kCompatible[] = {
      {"Arial", "Liberation Sans"},
      {"Arial", "Arimo"},
      {"Times New Roman", "Liberation Serif"},
      {"Times New Roman", "Tinos"},
      {"Courier New", "Liberation Mono"},
      {"Courier New", "Cousine"},
      {"Helvetica", "Liberation Sans"},
  };
  if (strcasecmp(face.c_str(), family.c_str()) == 0)
    return true;
  for (const auto& pair : kCompatible) {
    if (SameName(face, pair.face) && SameName(family, pair.family))
      return true;
  }
  return false;
}

TTF_Font* OpenFont(const FontSpec& spec) {
  const FontKey key{spec.face, spec.height, spec.weight};
  auto& fonts = OpenFonts();
  auto it = fonts.find(key);
  if (it != fonts.end())
    return it->second.get();
  FontPtr font;
  FontFile file;
  if (EnsureTtf() && FindFontFile(spec.face, spec.weight, &file)) {
    if (!IsSameOrMetricCompatible(spec.face, file.family))
      NoteSubstitute(spec.face, file.family);
    font = OpenInstalled(file, spec.height);
  }
  if (!font && EnsureTtf()) {
    NoteSubstitute(spec.face, kFallbackFaceFamily);
    font.reset(OpenFallbackFont(spec.height));
  }
  // A failure is remembered too, so a broken face is not retried per paint.
  TTF_Font* raw = font.get();
  fonts.emplace(key, std::move(font));
  return raw;
}

TTF_Font* OpenFallbackFont(int height) {
  const FaceBytes face = FallbackFace();
  // The bytes outlive every font, so SDL_ttf may read them as it pleases.
  return OpenSized(
             [&face](int size) {
               return TTF_OpenFontRW(
                   SDL_RWFromConstMem(face.data, static_cast<int>(face.size)),
                   1, size);
             },
             height)
      .release();
}

SDL_Surface* RenderTextLines(TTF_Font* font,
                             const std::string& text,
                             Colour colour,
                             uint32_t format,
                             int32_t width) {
  if (!font || text.empty())
    return nullptr;
  const SDL_Color sdl_colour{static_cast<uint8_t>(colour & 0xFF),
                             static_cast<uint8_t>((colour >> 8) & 0xFF),
                             static_cast<uint8_t>((colour >> 16) & 0xFF), 0xFF};
  if (!(format & kTextWordBreak))
    return TTF_RenderUTF8_Blended(font, text.c_str(), sdl_colour);
  TTF_SetFontWrappedAlign(font, (format & kTextCenter)
                                    ? TTF_WRAPPED_ALIGN_CENTER
                                    : TTF_WRAPPED_ALIGN_LEFT);
  return TTF_RenderUTF8_Blended_Wrapped(font, text.c_str(), sdl_colour,
                                        static_cast<uint32_t>(width));
}

}  // namespace platform
