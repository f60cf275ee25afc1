// Texts for the platform's error codes, safe to pass on as printf formats.
#ifndef SUPPORT_SYSTEM_ERROR_TEXT_H_
#define SUPPORT_SYSTEM_ERROR_TEXT_H_

#include <string>

// "[Windows Error: <code>: <system message>]" (the message part only when
// the system knows one), or "[no windows error]" when the code, or the
// calling thread's last error for code 0, is 0. Every '%' comes back as
// "%%". The codes are this platform's errno values.
std::string SystemErrorText(int code);
std::string LastSystemErrorText();

#endif  // SUPPORT_SYSTEM_ERROR_TEXT_H_
