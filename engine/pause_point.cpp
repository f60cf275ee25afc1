#include "engine/pause_point.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/file_paths.h"
#include "support/report.h"

void PausePoint(const char* name) {
  const std::optional<std::string> wanted =
      platform::GetEnvironmentVariable("INSTALLER_PAUSE_AT");
  if (!wanted || *wanted != name)
    return;
  DebugTrace("Paused at %s\n", name);
  std::fflush(stderr);
  const std::optional<std::string> resume =
      platform::GetEnvironmentVariable("INSTALLER_RESUME_WHEN");
  const auto pause = resume ? std::chrono::milliseconds(5)
                            : std::chrono::milliseconds(3600 * 1000);
  while (!resume || !IsExistingFile(*resume))
    std::this_thread::sleep_for(pause);
  DebugTrace("Resumed at %s\n", name);
}
