// The platform's error codes and their system texts (errno values on
// Linux, the thread's last error on Windows).
#ifndef PLATFORM_SYSTEM_ERROR_H_
#define PLATFORM_SYSTEM_ERROR_H_

#include <string>

namespace platform {

// The calling thread's last error code.
int LastErrorCode();
void SetLastErrorCode(int code);

// The system's message for a code, or empty when the system knows none.
std::string SystemMessage(int code);
// Whether `code` says the disk is full: no space, no free inodes, or the
// user's quota reached.
bool IsNoSpaceError(int code);
// Whether `code` says a file or a folder on the way does not exist.
bool IsMissingError(int code);
// The code the platform layer sets when it refuses a text that is not
// UTF-8 without control characters (platform/plain_text.h).
int NotPlainTextError();

}  // namespace platform

#endif  // PLATFORM_SYSTEM_ERROR_H_
