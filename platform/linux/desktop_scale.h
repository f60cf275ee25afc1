// The signals from which DesktopScaleFactor (platform/app_window.h) reads
// the scale a Linux desktop asks for, as pure functions over their texts
// and numbers, in the order they count:
// 1. Xft.dpi in the X server's resources (what desktops set when the user
//    chooses a scale; toolkits read it the same way);
// 2. GDK_SCALE (a whole factor) or QT_SCALE_FACTOR in the environment;
// 3. the screen's physical size, where it is plausible: X servers without
//    a monitor's data report made-up sizes, so a size under 10 cm, or one
//    that gives less than 72 or more than 480 dots per inch, says nothing.
//
// Any thread; nothing throws.
#ifndef PLATFORM_LINUX_DESKTOP_SCALE_H_
#define PLATFORM_LINUX_DESKTOP_SCALE_H_

#include <cstdint>

namespace platform {

// The dots per inch of a line "Xft.dpi: N" in the text of the resources
// (RESOURCE_MANAGER); 0 when there is none or it is no positive number.
double XftDpiOf(const char* resources);

// GDK_SCALE when it is a positive whole number, else QT_SCALE_FACTOR when
// it is a positive number; 0 otherwise. Either may be null.
double ScaleFromEnvironment(const char* gdk_scale, const char* qt_scale);

// The dots per inch of `pixels` across `millimetres`, or 0 when that is
// not plausible (see above).
double PlausibleDpi(int32_t pixels, int32_t millimetres);

}  // namespace platform

#endif  // PLATFORM_LINUX_DESKTOP_SCALE_H_
