// Whole-file replacement that a crash or a concurrent reader never sees
// half done: the data goes to a temporary file in the same folder, is
// synced, gets its mode and is renamed over the target; the folder is
// synced afterwards so the rename itself survives a crash.
// Linux-only helper of the platform layer; thread-safe; never throws.
#ifndef PLATFORM_LINUX_ATOMIC_FILE_H_
#define PLATFORM_LINUX_ATOMIC_FILE_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// False with errno set when any step fails; the target is then unchanged
// and no temporary file is left behind.
bool WriteFileAtomically(const std::string& path,
                         const std::string& data,
                         mode_t mode);

// The temporary files that writes of `path` left when the process was
// killed (or the power went) before their rename: regular files beside it
// named as WriteFileAtomically names them. Nothing else removes them.
std::vector<std::string> AbandonedWritesOf(const std::string& path);

// Creates a folder and its missing parents (mode 0755 before the umask).
// False with errno set when a component cannot be created or is no folder.
bool MakeFolders(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_LINUX_ATOMIC_FILE_H_
