/*
 * Wraps the Windows calls for the running program's file path, the current folder and environment
 * variables. Each converts between UTF-8 strings and the wide text the calls take.
 */
#include "platform/process.h"

#include "platform/windows/windows_api.h"

#include <vector>

#include "platform/windows/wide_text.h"

namespace platform {

std::optional<std::string> ModuleFilePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(),
                                       static_cast<DWORD>(buffer.size()));
    if (n == 0)
      return std::nullopt;
    // A result equal to the buffer size means the path was cut off. In that case the buffer
    // doubles and the call repeats; for example, a full 260 becomes 520.
    if (n < buffer.size())
      return ShortForm(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string CurrentDirectory() {
  // With no buffer, the call returns the size needed including the NUL, and the second call fills
  // a buffer of that size.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0)
    return std::string();
  std::vector<wchar_t> buffer(size);
  const DWORD n = GetCurrentDirectoryW(size, buffer.data());
  return n == 0 ? std::string() : ShortForm(std::wstring(buffer.data(), n));
}

bool SetCurrentDirectory(const std::string& path) {
  return SetCurrentDirectoryW(Widen(path).c_str()) != 0;
}

std::optional<std::string> GetEnvironmentVariable(const std::string& name) {
  const std::wstring wide = Widen(name);
  // Cleared first so that a zero size can tell an empty variable (no error) from a missing one
  // (ERROR_ENVVAR_NOT_FOUND).
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0)
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND
               ? std::nullopt
               : std::optional<std::string>(std::string());
  std::vector<wchar_t> buffer(size);
  const DWORD n = GetEnvironmentVariableW(wide.c_str(), buffer.data(), size);
  // n counts the units written, not the terminating NUL.
  return Narrow(buffer.data(), n);
}

// A file that includes <windows.h> (libcurl's header does) before this
// header calls the function under the name <windows.h> gives it; both
// names lead here.
std::optional<std::string> GetEnvironmentVariableW(const std::string& name) {
  return GetEnvironmentVariable(name);
}

}  // namespace platform
