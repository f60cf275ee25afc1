#include "platform/linux/x11_errors.h"

#include <cstdio>

#include "platform/linux/xlib_functions.h"

namespace platform {
namespace {

// Requests reach the server late: the wake-up event the window system sends
// to the window that waited last comes back as BadWindow when that window
// (a message box) has closed meanwhile, often only while the connection
// closes at exit. Such an error concerns a window we no longer use, so it
// must not end the run: Xlib's default handler exits with status 1, which
// turned a finished run into a failed process.
int TraceProtocolError(Display* display, XErrorEvent* event) {
  char text[256] = "";
  Xlib()->get_error_text(display, event->error_code, text, sizeof(text));
  std::fprintf(stderr, "X protocol error ignored: %s (request %d, id 0x%lx)\n",
               text, event->request_code, event->resourceid);
  return 0;
}

}  // namespace

void TolerateX11ProtocolErrors() {
  if (const XlibFunctions* xlib = Xlib())
    xlib->set_error_handler(TraceProtocolError);
}

}  // namespace platform
