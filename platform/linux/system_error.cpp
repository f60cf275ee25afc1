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

// This is not the system the codes were first named after: a "Windows"
// error here would send a user looking in the wrong place.
const char kSystemErrorLabel[] = "System error ";
const char kNoSystemErrorText[] = "[no system error]";

FileErrorCase ClassifyFileError(int code) {
  switch (code) {
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
      return FileErrorCase::kInTheWay;
    case ENOTDIR:
      return FileErrorCase::kNotAFolder;
    case EACCES:
    case EPERM:
      return FileErrorCase::kNoPermission;
    case EROFS:
      return FileErrorCase::kReadOnly;
    case ENOENT:
      return FileErrorCase::kNotFound;
    case ENAMETOOLONG:
      return FileErrorCase::kNameTooLong;
    case ENOEXEC:
      return FileErrorCase::kNotAProgram;
    default:
      return IsNoSpaceError(code) ? FileErrorCase::kNoSpace
                                  : FileErrorCase::kOther;
  }
}

bool IsMissingError(int code) {
  return code == ENOENT;
}

int NotPlainTextError() {
  return EINVAL;
}

}  // namespace platform
