// File-level services whose meaning differs between operating systems:
// attributes, file times, secured creation and moving with replacement.
// All functions are thread-safe, never throw, and leave the platform's last
// error code set when they fail.
#ifndef PLATFORM_FILE_SYSTEM_H_
#define PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "os_constants.h"

namespace platform {

// The values that differ between systems: kPathSeparator, the separator
// paths are built with; kProgramsMenuName, the folder below the start
// menu that programs menus live in; and kMaxPathBytes, the longest path
// the system takes, counted with its terminating NUL: a path of this many
// bytes or more names no file there. Each platform folder has its own
// os_constants.h; the build puts the right one on the include path.

// File attribute bits as the portable code knows them. Only kReadOnly and
// kNormal change anything here: read-only removes every write bit, normal
// gives the owner write access back and keeps the execute bits. Hidden,
// system and archive carry no meaning on this platform.
enum FileAttribute : uint32_t {
  kAttributeReadOnly = 0x1,
  kAttributeHidden = 0x2,
  kAttributeSystem = 0x4,
  kAttributeDirectory = 0x10,
  kAttributeArchive = 0x20,
  kAttributeNormal = 0x80,
};

// Applies attribute bits to an existing file or folder (symbolic links are
// not followed).
bool SetFileAttributes(const std::string& path, uint32_t attributes);

// Attribute bits of a path: kAttributeDirectory for folders, kReadOnly when
// the owner cannot write, otherwise kNormal. Returns false when the path
// does not exist.
bool GetFileAttributes(const std::string& path, uint32_t* attributes);

// A point in time as a count of 100-nanosecond intervals since
// 1601-01-01 00:00:00 UTC, the unit the portable code keeps times in.
using FileTime = uint64_t;

FileTime FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds = 0);
// Seconds since 1970 (floored) and the nanosecond remainder of a file time.
void FileTimeToUnix(FileTime time, int64_t* seconds, uint32_t* nanoseconds);

// Sets access and modification times of a path (links not followed). There
// is no settable creation time on this platform, so it is accepted and
// ignored.
bool SetFileTimes(const std::string& path,
                  FileTime creation,
                  FileTime access,
                  FileTime modification);
bool SetFileTimes(int fd,
                  FileTime creation,
                  FileTime access,
                  FileTime modification);
// Modification time of a path; false when it cannot be read.
bool GetModificationTime(const std::string& path, FileTime* modification);

// What tells one file from another and a changed file from an unchanged
// one: the file's identity on its device and the state of its content, read
// without following a link.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  // Nanoseconds since 1970.
  int64_t modifiedNs = 0;
  bool isFolder = false;
  bool isLink = false;
  bool isFile = false;
};
// False when the path does not exist or cannot be read.
bool GetFileIdentity(const std::string& path, FileIdentity* identity);
// The same file (device and inode) with the same size and time.
inline bool SameUnchangedFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedNs == b.modifiedNs;
}

// Creates a new empty file that every local user may later replace: it must
// not exist yet, and it gets mode 0666 whatever the umask.
bool CreateSecuredFile(const std::string& path);

// Gives execute permission to everyone who may read the file (what a
// program unpacked from an archive without modes needs to run).
bool SetExecutable(const std::string& path);

// Moves a file over any existing target. Across file systems the data is
// copied, synced and the source removed.
bool MoveFileReplace(const std::string& from, const std::string& to);

}  // namespace platform

#endif  // PLATFORM_FILE_SYSTEM_H_
