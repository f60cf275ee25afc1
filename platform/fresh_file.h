// A new file for data that comes from outside (a downloaded package): it is
// made in a folder the caller names, never through a symbolic link and
// never into a file that exists, so whatever lies at that name cannot
// steer the write elsewhere or lose its content to a truncation.
//
// Thread-safe, blocking; nothing throws. Failures return null and leave the
// platform's last error code set.
#ifndef PLATFORM_FRESH_FILE_H_
#define PLATFORM_FRESH_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Creates `name` (one plain name: no '/', not "." or "..", else EINVAL)
// in `folder` exclusively, opened for binary writing, with an ordinary new
// file's permissions. A regular file already there (the leftover of a run
// that was killed) is removed first, and `removed_leftover` (optional) says
// so; anything else there (a link, a folder, a device) stays and fails
// with EEXIST.
std::FILE* CreateFreshFile(const std::string& folder,
                           const std::string& name,
                           bool* removed_leftover = nullptr);

// Empties a file made by CreateFreshFile and puts its position at the
// start: a download that starts over keeps its file (and its name) but none
// of its bytes. False, with the last error code set, when it cannot.
bool EmptyFreshFile(std::FILE* file);

// Opens the plain file `name` in `folder` (a download an earlier run kept)
// for binary writing, never through a symbolic link, cut to its first
// `keep` bytes and positioned after them. Null, with the last error code
// set, when there is no such plain file or it holds fewer than `keep`
// bytes (EINVAL).
std::FILE* ReopenKeptFile(const std::string& folder,
                          const std::string& name,
                          int64_t keep);

// Writes what `file` buffers and waits until its data is on the disk, so a
// count of bytes recorded after it survives a power loss. False, with the
// last error code set, when it cannot.
bool SyncFileData(std::FILE* file);

}  // namespace platform

#endif  // PLATFORM_FRESH_FILE_H_
