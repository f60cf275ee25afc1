#include "platform/console.h"

#include "platform/windows/windows_api.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>

#include "platform/windows/console_signals.h"
#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// Where the console writes: standard error itself until it is reserved.
HANDLE g_console = INVALID_HANDLE_VALUE;
std::atomic<HANDLE> g_interrupt{nullptr};
std::atomic<bool> g_swallow{false};
HANDLE g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);

HANDLE ConsoleHandle() {
  return g_console != INVALID_HANDLE_VALUE ? g_console
                                           : GetStdHandle(STD_ERROR_HANDLE);
}

BOOL WINAPI OnControl(DWORD event) {
  if (g_swallow)
    return TRUE;
  HANDLE interrupt = g_interrupt.load();
  if (interrupt == nullptr)
    return FALSE;  // the system's default: end the process
  SetEvent(interrupt);
  // After these the system ends the process once the handler returns: give
  // the run the few seconds Windows allows to cancel and clean up.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
      event == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(g_done, 4500);
  return TRUE;
}

}  // namespace

bool RouteConsoleSignals(HANDLE event) {
  g_interrupt = event;
  return SetConsoleCtrlHandler(&OnControl, TRUE) != 0;
}

void ConsoleSignalsDone() {
  SetEvent(g_done);
}

void SwallowConsoleSignals() {
  g_swallow = true;
  SetConsoleCtrlHandler(&OnControl, TRUE);
}

bool DisplayNamed() {
  // Every interactive Windows session has a desktop; whether a window can
  // be shown there is InitWindowSystem's answer.
  return true;
}

void ReserveStandardErrorForConsole() {
  HANDLE own = INVALID_HANDLE_VALUE;
  HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, GetStdHandle(STD_ERROR_HANDLE), process, &own,
                       0, FALSE, DUPLICATE_SAME_ACCESS))
    return;  // left as it is: stray output may show, the console still works
  const int nothing = _open("NUL", _O_WRONLY);
  if (nothing >= 0) {
    _dup2(nothing, 2);
    _close(nothing);
  }
  SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
  g_console = own;
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(ConsoleHandle(), &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(ConsoleHandle(), &info))
    return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void WriteStandardError(const std::string& text) {
  HANDLE handle = ConsoleHandle();
  if (StandardErrorIsTerminal()) {
    // The console shows UTF-16; UTF-8 bytes would be read in its code page.
    const std::wstring wide = Widen(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()),
                  &written, nullptr);
    return;
  }
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data() + done,
                   static_cast<DWORD>(text.size() - done), &written, nullptr) ||
        written == 0)
      return;
    done += written;
  }
}

void IgnoreInterruptsUntilExit() {
  SwallowConsoleSignals();
}

}  // namespace platform
