// Console control events (Ctrl+C, Ctrl+Break, the console's close button,
// log-off, shut-down) as the console window's interrupts, and the switch
// that makes them do nothing once a run's outcome is decided. Windows-only
// helper of the platform layer.
#ifndef PLATFORM_WINDOWS_CONSOLE_SIGNALS_H_
#define PLATFORM_WINDOWS_CONSOLE_SIGNALS_H_

#include "platform/windows/windows_api.h"

namespace platform {

// From now on a control event sets `event` (an event handle) and, for the
// events after which the system ends the process (close, log-off,
// shut-down), waits for ConsoleSignalsDone before letting it. Null stops
// that. False when the handler cannot be installed.
bool RouteConsoleSignals(HANDLE event);
// The run has ended: a waiting close event may let the process go.
void ConsoleSignalsDone();
// From now on control events are swallowed (IgnoreInterruptsUntilExit).
void SwallowConsoleSignals();

}  // namespace platform

#endif  // PLATFORM_WINDOWS_CONSOLE_SIGNALS_H_
