// The seam between the portable code's UTF-8 texts and the wide (UTF-16)
// calls of the Windows API, and the long form of paths that lets those
// calls reach past 260 characters. Windows-only helpers of the platform
// layer; pure functions apart from LongPath's reading of the current
// folder; any thread; never throw.
#ifndef PLATFORM_WINDOWS_WIDE_TEXT_H_
#define PLATFORM_WINDOWS_WIDE_TEXT_H_

#include <string>

namespace platform {

// UTF-8 to UTF-16 and back. Ill-formed input is converted with the
// replacement character, as the system's own conversions do.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text, size_t length);

// `path` as a wide path the file calls take at any length: made absolute
// against the current folder, '/' turned into '\', "." and ".." resolved,
// and prefixed "\\?\" (or "\\?\UNC\" for a share). An empty path stays
// empty; a path already in that form is kept.
std::wstring LongPath(const std::string& path);

// A wide path for messages and the portable code: the "\\?\" prefix taken
// off again.
std::string ShortForm(const std::wstring& path);

}  // namespace platform

#endif  // PLATFORM_WINDOWS_WIDE_TEXT_H_
