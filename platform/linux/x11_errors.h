// How the program answers protocol errors of the X server.
#ifndef PLATFORM_LINUX_X11_ERRORS_H_
#define PLATFORM_LINUX_X11_ERRORS_H_

namespace platform {

// Replaces Xlib's default answer to a protocol error (print and exit(1))
// by a line on standard error. Call before the window system starts: it
// keeps the handler it finds and hands errors on to it, and puts it back
// when it shuts down, so only a handler set first stays in force to the
// end. Does nothing where libX11 is not installed.
void TolerateX11ProtocolErrors();

}  // namespace platform

#endif  // PLATFORM_LINUX_X11_ERRORS_H_
