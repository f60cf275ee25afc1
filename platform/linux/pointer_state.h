// Where the pointer is on the screen right now and whether its first button
// is held. SDL keeps a copy that it refreshes only on some events, which
// lags behind a drag; this asks the display server directly where it can.
//
// Window thread only. Never throws.
#ifndef PLATFORM_LINUX_POINTER_STATE_H_
#define PLATFORM_LINUX_POINTER_STATE_H_

#include <SDL.h>

namespace platform {

struct PointerState {
  int x = 0;
  int y = 0;
  bool primary_held = false;
};

PointerState QueryPointer(SDL_Window* window);

}  // namespace platform

#endif  // PLATFORM_LINUX_POINTER_STATE_H_
