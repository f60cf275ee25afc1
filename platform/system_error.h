// The platform's error codes (errno values here) and their system texts.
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

}  // namespace platform

#endif  // PLATFORM_SYSTEM_ERROR_H_
