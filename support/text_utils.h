// Text helpers shared by every folder. All are pure functions over narrow
// (UTF-8) texts and may be called from any thread.
#ifndef SUPPORT_TEXT_UTILS_H_
#define SUPPORT_TEXT_UTILS_H_

#include <cstdarg>
#include <cstdint>
#include <string>

// printf-style formatting. Results of up to 1023 characters are built in a
// stack buffer, longer ones in a heap buffer of the exact size. A format
// error gives the empty text.
std::string FormatText(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args)
    __attribute__((format(printf, 1, 0)));

// Replaces every occurrence of `needle` by `replacement`, scanning on after
// each inserted replacement. Returns the number of replacements; an empty
// needle replaces nothing.
int ReplaceAll(std::string& text,
               const std::string& needle,
               const std::string& replacement);

// White space here is space, tab, line feed, vertical tab, form feed and
// carriage return.
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
std::string Trim(const std::string& text);

bool StartsWith(const std::string& text, const std::string& prefix);

// The value of a hexadecimal digit, either case; -1 for any other
// character.
int HexDigitValue(char c);

// 3380 as "3,380".
std::string GroupedNumber(uint64_t value);

// A byte count in the unit that reads right: whole kilobytes below a
// megabyte ("96 KB"; at least "1 KB" for any byte), one decimal above
// ("127.1 MB", "2.3 GB"). Units of 1024; negative counts read as 0.
std::string SizeText(double bytes);

// The value of an environment variable, empty when it is not set. Values of
// 260 characters or more do not fit the platform's buffer and read as empty.
std::string EnvironmentVariable(const std::string& name);

#endif  // SUPPORT_TEXT_UTILS_H_
