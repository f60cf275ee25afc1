// The constants of platform/file_system.h as Windows has them.
#ifndef PLATFORM_WINDOWS_OS_CONSTANTS_H_
#define PLATFORM_WINDOWS_OS_CONSTANTS_H_

#include <cstddef>

namespace platform {

inline constexpr char kPathSeparator = '\\';
// The start menu's own folder of programs.
inline constexpr const char* kProgramsMenuName = "Programs";
// Paths reach the file calls in their long form ("\\?\" and the path),
// whose limit is 32767 UTF-16 units with the terminating NUL; a path of
// fewer UTF-8 bytes never has more units than bytes.
inline constexpr size_t kMaxPathBytes = 32767 - 4;

}  // namespace platform

#endif  // PLATFORM_WINDOWS_OS_CONSTANTS_H_
