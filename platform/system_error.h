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

// How error texts name this system's codes, as in "[System error 2: No
// such file or directory]": the words before the code, and the whole text
// for "no error".
extern const char kSystemErrorLabel[];
extern const char kNoSystemErrorText[];

// The cases of a failed file operation that a person can be told in a
// sentence of their own (engine's error sentences); everything else is
// kOther and keeps the system's words.
enum class FileErrorCase {
  kOther,
  kInTheWay,      // a file stands where a folder (or another file) must go
  kNotAFolder,    // a part of the path is a file, not a folder
  kNoPermission,  // the user may not read or write there
  kReadOnly,      // the file system is mounted read-only
  kNoSpace,       // the disk or the user's quota is full (IsNoSpaceError)
  kNotFound,      // a folder of the path is missing
  kNameTooLong,   // the path or a name is longer than the system allows
  kNotAProgram,   // the file is not a program this system can start
};
FileErrorCase ClassifyFileError(int code);

}  // namespace platform

#endif  // PLATFORM_SYSTEM_ERROR_H_
