/*
 * Wraps the thread's last Windows error code and the system's message text for a code, and sorts
 * codes into the kinds the portable code asks about.
 */
#include "platform/system_error.h"

#include "platform/windows/windows_api.h"

#include "platform/windows/wide_text.h"

namespace platform {

int LastErrorCode() {
  return static_cast<int>(GetLastError());
}

void SetLastErrorCode(int code) {
  SetLastError(static_cast<DWORD>(code));
}

std::string SystemMessage(int code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
          FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, static_cast<DWORD>(code), LANG_USER_DEFAULT,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // FormatMessageW allocates the text itself. A code with no system message gives length 0 and so
  // an empty result.
  if (length == 0 || text == nullptr)
    return std::string();
  std::string message = Narrow(text, length);
  // Frees the buffer that FORMAT_MESSAGE_ALLOCATE_BUFFER made, once its text has been copied.
  LocalFree(text);
  return message;
}

// The quota code, which MinGW's headers lack.
constexpr int kErrorDiskQuotaExceeded = 1295;

bool IsNoSpaceError(int code) {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ||
         code == kErrorDiskQuotaExceeded;
}

bool IsMissingError(int code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

int NotPlainTextError() {
  return ERROR_INVALID_DATA;
}

}  // namespace platform
