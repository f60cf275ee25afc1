// Files the installation keeps for later runs and for other programs (its
// manifest, icons): written whole or not at all, so a crash or a reader at
// the same moment never sees half a file.
// Thread-safe; blocks on the file system; never throws.
#ifndef PLATFORM_SAVED_FILE_H_
#define PLATFORM_SAVED_FILE_H_

#include <string>
#include <vector>

namespace platform {

// Replaces `path` with `data` atomically (temporary file in the same
// folder, synced, renamed over the target), readable by everyone and
// writable by the owner. The folder must exist. False with the platform's
// last error set when any step fails; the target is then unchanged.
bool SaveFileAtomically(const std::string& path, const std::string& data);

// The temporary files that saves of `path` (SaveFileAtomically, and the
// desktop entries of platform/shell_link.h, which are saved the same way)
// left beside it when the process was killed half-way: nothing else ever
// removes them. Full paths; empty when there are none.
std::vector<std::string> InterruptedSavesOf(const std::string& path);

// Creates `path` and its missing parents. False with the last error set
// when a component cannot be created or is not a folder.
bool CreateFolders(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_SAVED_FILE_H_
