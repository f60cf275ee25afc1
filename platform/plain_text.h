// What may go into the one-line text files the platform keeps for the
// installation (registry values, desktop entries): UTF-8 without control
// characters. A line break or a stray byte there would end a line early,
// inject a line of its own or make the file unreadable to the desktop.
//
// Pure functions; any thread; never throw.
#ifndef PLATFORM_PLAIN_TEXT_H_
#define PLATFORM_PLAIN_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF) and holds no control character (U+0000 to
// U+001F, U+007F to U+009F). Otherwise false, and `why` (may be null) says
// what was found and at which byte, e.g. "control character U+000A at byte
// 5".
bool IsPlainText(const std::string& text, std::string* why);

// The length in bytes of the well-formed UTF-8 character that starts at
// byte `at` of `text` (1 to 4), with its code point in `code`; 0 when the
// bytes there are not well-formed UTF-8.
size_t Utf8CharacterLength(const std::string& text, size_t at, uint32_t* code);

}  // namespace platform

#endif  // PLATFORM_PLAIN_TEXT_H_
