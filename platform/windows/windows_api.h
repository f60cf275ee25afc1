// <windows.h> for the platform layer: the Windows API names that are macros
// for their wide or ANSI forms and would rename the platform's own
// functions of the same names (platform::CreateFile, FindResource, ...)
// are taken back; the code calls the wide forms by their full names.
// Windows-only helper of the platform layer.
#ifndef PLATFORM_WINDOWS_WINDOWS_API_H_
#define PLATFORM_WINDOWS_WINDOWS_API_H_

#include <windows.h>

#undef CreateFile
#undef DrawText
#undef FindResource
#undef GetEnvironmentVariable
#undef GetFileAttributes
#undef SetCurrentDirectory
#undef SetFileAttributes

#endif  // PLATFORM_WINDOWS_WINDOWS_API_H_
