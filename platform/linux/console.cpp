/*
 * Writes the console's text to a private copy of standard error. Once the copy is reserved,
 * anything else written to descriptor 2 lands in /dev/null. Questions about the terminal are
 * answered for that copy.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

// Where the console writes: standard error itself until it is reserved.
int g_console_fd = STDERR_FILENO;

}  // namespace

bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0')
      return true;
  }
  return false;
}

void ReserveStandardErrorForConsole() {
  // Ignoring SIGPIPE makes a write to a closed reader fail with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // The copy sits at descriptor 3 or above and closes on exec, so programs started later do not
  // inherit it.
  const int own = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (own < 0 || nothing < 0) {
    // Left as it is: stray output may show, the console still works.
    if (own >= 0)
      close(own);
    if (nothing >= 0)
      close(nothing);
    return;
  }
  dup2(nothing, STDERR_FILENO);
  close(nothing);
  g_console_fd = own;
}

bool StandardErrorIsTerminal() {
  return isatty(g_console_fd) == 1;
}

int TerminalColumns() {
  winsize size{};
  // 0 when the output is not a terminal or its size cannot be read.
  if (ioctl(g_console_fd, TIOCGWINSZ, &size) != 0)
    return 0;
  return size.ws_col;
}

void WriteStandardError(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written =
        write(g_console_fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    done += static_cast<size_t>(written);
  }
}

void IgnoreInterruptsUntilExit() {
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
}

}  // namespace platform
