// The few Xlib functions the window layer calls itself, taken from the
// libX11 that SDL loads when its X11 driver starts, rather than linked: the
// program then starts where no window system is installed (-silent), and
// both use one instance of the library.
//
// Any thread; the first call opens the library, which stays loaded.
#ifndef PLATFORM_LINUX_XLIB_FUNCTIONS_H_
#define PLATFORM_LINUX_XLIB_FUNCTIONS_H_

#include <X11/Xlib.h>

#include <string>

namespace platform {

struct XlibFunctions {
  XErrorHandler (*set_error_handler)(XErrorHandler);
  int (*get_error_text)(Display*, int, char*, int);
  Bool (*query_pointer)(Display*,
                        ::Window,
                        ::Window*,
                        ::Window*,
                        int*,
                        int*,
                        int*,
                        int*,
                        unsigned int*);
  int (*pending)(Display*);
  Display* (*open_display)(const char*);
  int (*close_display)(Display*);
  char* (*resource_manager_string)(Display*);
};

// nullptr where libX11 is not installed (or lacks one of them).
const XlibFunctions* Xlib();

// The first of the X client libraries SDL's X11 driver cannot start
// without that the system cannot load, with the loader's reason ("libX11.so.6
// (cannot open shared object file: ...)"); empty when they all load.
std::string UnloadableX11Library();

}  // namespace platform

#endif  // PLATFORM_LINUX_XLIB_FUNCTIONS_H_
