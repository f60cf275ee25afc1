// Texts for the platform's error codes, safe to pass on as printf formats.
#ifndef SUPPORT_SYSTEM_ERROR_TEXT_H_
#define SUPPORT_SYSTEM_ERROR_TEXT_H_

#include <string>

// "[<label><code>: <system message>]" (the message part only when the
// system knows one), or the platform's "no error" text when the code, or
// the calling thread's last error for code 0, is 0; the label and that
// text are the platform's (platform/system_error.h): "[System error 2: No
// such file or directory]" and "[no system error]" here. Every '%' comes
// back as "%%". The codes are this platform's error values.
std::string SystemErrorText(int code);
std::string LastSystemErrorText();

#endif  // SUPPORT_SYSTEM_ERROR_TEXT_H_
