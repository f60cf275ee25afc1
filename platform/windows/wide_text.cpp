/*
 * Converts between UTF-8 and UTF-16 with the system's conversion calls, and adds or strips the
 * "\\?\" long path prefix.
 */
#include "platform/windows/wide_text.h"

#include "platform/windows/windows_api.h"

#include <vector>

namespace platform {

std::wstring Widen(const std::string& text) {
  if (text.empty())
    return std::wstring();
  const int size = static_cast<int>(text.size());
  // Two passes: the call with no buffer returns the count of UTF-16 units, and the second call
  // fills a string of exactly that size.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size,
                                         nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(const wchar_t* text, size_t length) {
  // A zero length returns empty because the converter rejects a size of zero.
  if (length == 0)
    return std::string();
  const int size = static_cast<int>(length);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0,
                                        nullptr, nullptr);
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, size, narrow.data(), bytes, nullptr,
                      nullptr);
  return narrow;
}

std::string Narrow(const std::wstring& text) {
  return Narrow(text.data(), text.size());
}

std::wstring LongPath(const std::string& path) {
  if (path.empty())
    return std::wstring();
  std::wstring wide = Widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/')
      c = L'\\';
  }
  // A path already in long form is kept as given, apart from the slash turn above.
  if (wide.rfind(L"\\\\?\\", 0) == 0)
    return wide;
  // GetFullPathNameW works on texts of any length and resolves "." and
  // ".." as the file calls would, which the long form no longer does.
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // When GetFullPathNameW fails, the path is returned without the prefix.
  if (size == 0)
    return wide;
  std::vector<wchar_t> full(size);
  // The second call returns the length without the terminating null, so the string holds exactly
  // the text.
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  std::wstring absolute(full.data(), size);
  // "\\srv\share\x" becomes "\\?\UNC\srv\share\x", and "C:\x" becomes "\\?\C:\x".
  if (absolute.rfind(L"\\\\", 0) == 0)
    return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

std::string ShortForm(const std::wstring& path) {
  // Reverses LongPath's prefixes, so "\\?\UNC\srv\s" gives "\\srv\s". The UNC test comes first
  // because that form also starts with "\\?\".
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    return "\\\\" + Narrow(path.substr(8));
  if (path.rfind(L"\\\\?\\", 0) == 0)
    return Narrow(path.substr(4));
  return Narrow(path);
}

}  // namespace platform
