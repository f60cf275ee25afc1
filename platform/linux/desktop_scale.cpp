/*
 * Works out the scale factor a Linux desktop asks for by trying three sources in turn and
 * returning the first that gives a value: the Xft.dpi resource divided by 96, then the GDK_SCALE
 * or QT_SCALE_FACTOR environment variables, then the X screen's physical width. Every text goes
 * through PositiveNumber, so a malformed or out-of-range value reads as 0 and the next source
 * decides. When no source gives a value, the result is 0.
 */
#include "platform/linux/desktop_scale.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/app_window.h"
#include "platform/linux/xlib_functions.h"

namespace platform {
namespace {

// Dots per inch that count as a scale of 1, so an Xft.dpi of 192 gives a factor of 2.
constexpr double kBaseDpi = 96;
constexpr int32_t kMinMillimetres = 100;
constexpr double kMinDpi = 72;
constexpr double kMaxDpi = 480;
constexpr double kMaxFactor = 16;

// A number in (0, `most`] that is the whole of `text` (blanks around it
// allowed), whole where `whole_only`; 0 otherwise.
double PositiveNumber(const char* text, double most, bool whole_only) {
  if (text == nullptr)
    return 0;
  char* end = nullptr;
  // strtod skips leading blanks itself; only trailing ones have to be stepped over below.
  const double value = std::strtod(text, &end);
  if (end == text)
    return 0;
  while (*end == ' ' || *end == '\t' || *end == '\r')
    ++end;
  // `!(value > 0)` also rejects NaN, which compares false with everything, and an infinite value
  // fails the test against `most`.
  if (*end != '\0' || !(value > 0) || value > most)
    return 0;
  if (whole_only && value != static_cast<double>(static_cast<int>(value)))
    return 0;
  return value;
}

struct X11Screen {
  double xftDpi = 0;
  int32_t widthPixels = 0;
  int32_t widthMillimetres = 0;
};

// One short connection of our own: SDL keeps its display to itself, and
// the scale must be known before the window is made at its size.
X11Screen ReadX11Screen() {
  X11Screen screen;
  const char* driver = SDL_GetCurrentVideoDriver();
  const XlibFunctions* xlib = Xlib();
  // With any other video driver, or without Xlib, every field stays 0, so only the environment can
  // give a scale.
  if (driver == nullptr || std::strcmp(driver, "x11") != 0 || !xlib)
    return screen;
  Display* display = xlib->open_display(nullptr);
  if (display == nullptr)
    return screen;
  screen.xftDpi = XftDpiOf(xlib->resource_manager_string(display));
  const int number = DefaultScreen(display);
  screen.widthPixels = DisplayWidth(display, number);
  screen.widthMillimetres = DisplayWidthMM(display, number);
  xlib->close_display(display);
  return screen;
}

}  // namespace

double XftDpiOf(const char* resources) {
  if (resources == nullptr)
    return 0;
  const std::string text(resources);
  const std::string key = "Xft.dpi:";
  size_t at = 0;
  while ((at = text.find(key, at)) != std::string::npos) {
    // Only at the start of a line: "MyApp.Xft.dpi:" is another resource.
    if (at == 0 || text[at - 1] == '\n') {
      const size_t start = at + key.size();
      const size_t end = text.find('\n', start);
      const std::string value = text.substr(
          start, end == std::string::npos ? std::string::npos : end - start);
      // This cap is four times kMaxDpi, looser than the physical check. The rest of the line must
      // be one number, so "Xft.dpi:\t144" gives 144.
      return PositiveNumber(value.c_str(), kMaxDpi * 4, false);
    }
    at += key.size();
  }
  return 0;
}

double ScaleFromEnvironment(const char* gdk_scale, const char* qt_scale) {
  // GDK_SCALE wins whenever it is a valid whole number, even when QT_SCALE_FACTOR is also set.
  const double gdk = PositiveNumber(gdk_scale, kMaxFactor, true);
  if (gdk > 0)
    return gdk;
  return PositiveNumber(qt_scale, kMaxFactor, false);
}

double PlausibleDpi(int32_t pixels, int32_t millimetres) {
  if (pixels <= 0 || millimetres < kMinMillimetres)
    return 0;
  // Example: 1920 pixels across 508 mm gives 96 dpi, a factor of 1; across 254 mm it gives 192, a
  // factor of 2.
  const double dpi = pixels * 25.4 / millimetres;
  return dpi >= kMinDpi && dpi <= kMaxDpi ? dpi : 0;
}

double DesktopScaleFactor() {
  const X11Screen screen = ReadX11Screen();
  // An Xft.dpi of 96 still counts, so a desktop that explicitly sets scale 1 is not overridden by
  // the environment.
  if (screen.xftDpi > 0)
    return screen.xftDpi / kBaseDpi;
  const double from_environment = ScaleFromEnvironment(
      std::getenv("GDK_SCALE"), std::getenv("QT_SCALE_FACTOR"));
  if (from_environment > 0)
    return from_environment;
  return PlausibleDpi(screen.widthPixels, screen.widthMillimetres) / kBaseDpi;
}

}  // namespace platform
