#include "engine/version_file.h"

#include <cstdint>
#include <fstream>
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

int32_t ReadVersionFile(const std::string& topic_dir) {
  std::ifstream file(topic_dir + "/" + kVersionFileName, std::ios::binary);
  // More than the digits of the largest version is no version file of ours.
  std::string text;
  char c = 0;
  while (text.size() <= 10 && file.get(c))
    text.push_back(c);
  if (text.empty() || text.size() > 10)
    return 0;
  int64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9')
      return 0;
    value = value * 10 + (digit - '0');
  }
  return value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}
