// The constants of platform/file_system.h as this system has them.
#ifndef PLATFORM_LINUX_OS_CONSTANTS_H_
#define PLATFORM_LINUX_OS_CONSTANTS_H_

#include <cstddef>

namespace platform {

inline constexpr char kPathSeparator = '/';
// Menu entries are desktop entries in the data folder's "applications".
inline constexpr const char* kProgramsMenuName = "applications";
// PATH_MAX.
inline constexpr size_t kMaxPathBytes = 4096;

}  // namespace platform

#endif  // PLATFORM_LINUX_OS_CONSTANTS_H_
