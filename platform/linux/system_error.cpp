#include "platform/system_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

int LastErrorCode() {
  return errno;
}

void SetLastErrorCode(int code) {
  errno = code;
}

std::string SystemMessage(int code) {
  char buffer[512];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof(buffer));
  if (text == nullptr)
    return std::string();
  std::string message(text);
  // glibc answers every unknown code with this made-up text; report none.
  char unknown[64];
  std::snprintf(unknown, sizeof(unknown), "Unknown error %d", code);
  if (message == unknown)
    return std::string();
  return message;
}

bool IsNoSpaceError(int code) {
  return code == ENOSPC || code == EDQUOT;
}

bool IsMissingError(int code) {
  return code == ENOENT;
}

int NotPlainTextError() {
  return EINVAL;
}

}  // namespace platform
