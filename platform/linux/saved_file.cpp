/*
 * Passes the platform's atomic save, interrupted-save lookup and folder creation through to the
 * Linux atomic-file helpers, saving with permission bits 0644.
 */
#include "platform/saved_file.h"

#include "platform/linux/atomic_file.h"

namespace platform {

bool SaveFileAtomically(const std::string& path, const std::string& data) {
  return WriteFileAtomically(path, data, 0644);
}

std::vector<std::string> InterruptedSavesOf(const std::string& path) {
  return AbandonedWritesOf(path);
}

bool CreateFolders(const std::string& path) {
  return MakeFolders(path);
}

}  // namespace platform
