#include "engine/pause_point.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/process.h"

void PausePoint(const char* name) {
  const std::optional<std::string> wanted =
      platform::GetEnvironmentVariable("INSTALLER_PAUSE_AT");
  if (!wanted || *wanted != name)
    return;
  // Through the console, which a run without a window keeps standard
  // error for: the test that waits for the line sees it either way.
  platform::WriteStandardError(std::string("Paused at ") + name + "\n");
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}
