// Asks the person at the terminal for a password without showing it, as a
// publisher's command-line tool must; without a terminal (a script, a
// pipe) the password is the first line of standard input.
//
// Main thread only (it changes the terminal's settings while it reads);
// blocks until a line arrives; nothing throws.
#ifndef PLATFORM_PASSWORD_PROMPT_H_
#define PLATFORM_PASSWORD_PROMPT_H_

#include <string>

namespace platform {

// Reads one line into `password`, without its line end ("\n" or "\r\n").
// When standard input is a terminal, `prompt` is written to standard error
// first and echo is off while the line is typed (and restored after,
// whatever happens). False when standard input is closed before a line
// ends, or cannot be read.
bool ReadPassword(const std::string& prompt, std::string* password);

// Whether ReadPassword asks a person at a terminal, who types unseen (a
// new password is then asked twice), rather than reading a line.
bool PasswordIsTyped();

}  // namespace platform

#endif  // PLATFORM_PASSWORD_PROMPT_H_
