/*
 * Reads the pointer's screen position and first-button state. On X11 it asks the display server
 * through the loaded Xlib functions, and otherwise it uses SDL's global mouse state.
 */
#include "platform/linux/pointer_state.h"

#include <SDL_syswm.h>

#include "platform/linux/xlib_functions.h"

namespace platform {

PointerState QueryPointer(SDL_Window* window) {
  PointerState state;
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  const XlibFunctions* xlib = Xlib();
  if (xlib && SDL_GetWindowWMInfo(window, &info) &&
      info.subsystem == SDL_SYSWM_X11) {
    ::Window root = 0, child = 0;
    int window_x = 0, window_y = 0;
    unsigned int mask = 0;
    // state.x and state.y receive root-window (screen) coordinates; the window-relative position
    // and the child window are discarded.
    if (xlib->query_pointer(info.info.x11.display, info.info.x11.window, &root,
                            &child, &state.x, &state.y, &window_x, &window_y,
                            &mask)) {
      state.primary_held = (mask & Button1Mask) != 0;
      return state;
    }
  }
#endif
  // Reached when the driver is not X11, Xlib is unavailable, or the query fails.
  const uint32_t buttons = SDL_GetGlobalMouseState(&state.x, &state.y);
  state.primary_held = (buttons & SDL_BUTTON_LMASK) != 0;
  return state;
}

}  // namespace platform
