#include "engine/pause_point.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/process.h"
#include "support/file_paths.h"

void PausePoint(const char* name) {
  const std::optional<std::string> wanted =
      platform::GetEnvironmentVariable("INSTALLER_PAUSE_AT");
  if (!wanted || *wanted != name)
    return;
  // Through the console, which a run without a window keeps standard
  // error for: the test that waits for the line sees it either way.
  platform::WriteStandardError(std::string("Paused at ") + name + "\n");
  const std::optional<std::string> resume =
      platform::GetEnvironmentVariable("INSTALLER_RESUME_WHEN");
  const auto pause = resume ? std::chrono::milliseconds(5)
                            : std::chrono::milliseconds(3600 * 1000);
  while (!resume || !IsExistingFile(*resume))
    std::this_thread::sleep_for(pause);
  platform::WriteStandardError(std::string("Resumed at ") + name + "\n");
}
