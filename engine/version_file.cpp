#include "engine/version_file.h"

#include <string>

#include "platform/saved_file.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/system_error_text.h"

bool SaveVersionFile(const std::string& topic_dir, int32_t latest_version) {
  LogMessage("Saving version...");
  if (latest_version <= 0) {
    LogError(
        "Installer::SaveVersion(): Invalid non-positive latest version: %i",
        latest_version);
    return false;
  }
  std::string path = topic_dir;
  try {
    JoinPath(path, kVersionFileName);
  } catch (const max_path_exception&) {
    LogError("Installer::SaveVersion(): Version file path is too long: %s",
             topic_dir.c_str());
    return false;
  }
  // The single colon in the next two messages is how they have always read.
  LogMessage("Installer:SaveVersion(): Opening %s to save version %i...",
             path.c_str(), latest_version);
  // Written whole or not at all: a crash must not leave an empty file that
  // reads as no version.
  if (!platform::SaveFileAtomically(path, std::to_string(latest_version))) {
    const std::string reason = LastSystemErrorText();
    LogError(
        "Installer::SaveVersion(): Could not open version file for saving: "
        "%s",
        reason.c_str());
    return false;
  }
  LogMessage("Installer:SaveVersion(): Version %i saved to file %s",
             latest_version, path.c_str());
  return true;
}
