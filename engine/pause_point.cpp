#include "engine/pause_point.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/report.h"

void PausePoint(const char* name) {
  const std::optional<std::string> wanted =
      platform::GetEnvironmentVariable("INSTALLER_PAUSE_AT");
  if (!wanted || *wanted != name)
    return;
  DebugTrace("Paused at %s\n", name);
  std::fflush(stderr);
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}
