#include "platform/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Byte by byte, so nothing after the line is taken from a pipe that other
// readers of standard input share.
bool ReadLine(std::string* line) {
  std::string text;
  while (true) {
    char c = 0;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    if (c == '\n')
      break;
    text += c;
  }
  if (!text.empty() && text.back() == '\r')
    text.pop_back();
  *line = std::move(text);
  return true;
}

void WriteError(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote =
        write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      return;
    done += static_cast<size_t>(wrote);
  }
}

}  // namespace

bool ReadPassword(const std::string& prompt, std::string* password) {
  termios saved{};
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
    return ReadLine(password);
  WriteError(prompt);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  const bool read_ok = ReadLine(password);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // The line end the person typed was not echoed either.
  WriteError("\n");
  return read_ok;
}

bool PasswordIsTyped() {
  return isatty(STDIN_FILENO) != 0;
}

}  // namespace platform
