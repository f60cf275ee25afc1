/*
 * Walks a folder tree depth first, calling `visit` with each entry's path relative to the root and
 * its kind. A folder is entered right after it has been visited. Each level is opened relative to
 * its parent's descriptor and without following links, so links are reported but never entered. A
 * false return from `visit` stops the whole walk and still counts as success. A folder that cannot
 * be opened or read fails the walk, storing its full path in `failed` and leaving errno set.
 */
#include "platform/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Trusts the type that readdir reports, and only DT_UNKNOWN costs an fstatat. That fstatat does
// not follow links, and an entry that has vanished since it was listed reads as kOther.
EntryKind KindOf(int folder, const char* name, unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kFolder;
    case DT_LNK:
      return EntryKind::kLink;
    case DT_UNKNOWN:
      break;  // some file systems do not tell: ask
    default:
      return EntryKind::kOther;
  }
  struct stat info {};
  if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return EntryKind::kOther;
  if (S_ISREG(info.st_mode))
    return EntryKind::kFile;
  if (S_ISDIR(info.st_mode))
    return EntryKind::kFolder;
  return S_ISLNK(info.st_mode) ? EntryKind::kLink : EntryKind::kOther;
}

class Walker {
 public:
  Walker(const std::string& root,
         const std::function<bool(const std::string&, EntryKind)>& visit,
         std::string* failed)
      : root_(root), visit_(visit), failed_(failed) {}

  // Walks the folder open as `fd` (taken over), whose name relative to the
  // root is `prefix` ("" for the root itself).
  bool Walk(int fd, const std::string& prefix) {
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
      const int error = errno;
      close(fd);
      return Fail(prefix, error);
    }
    bool ok = true;
    // readdir reports an error only through errno, so errno is cleared before each call to tell an
    // error from the end of the listing.
    errno = 0;
    while (ok) {
      dirent* entry = readdir(listing);
      if (entry == nullptr) {
        if (errno != 0)
          ok = Fail(prefix, errno);
        break;
      }
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        continue;
      // Example: entry "b" under prefix "a" becomes "a/b"; at the root it stays "b".
      const std::string relative = prefix.empty() ? name : prefix + "/" + name;
      const EntryKind kind = KindOf(dirfd(listing), name, entry->d_type);
      if (!visit_(relative, kind)) {
        stopped_ = true;
        break;
      }
      if (kind == EntryKind::kFolder) {
        const int child =
            openat(dirfd(listing), name,
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A folder removed since it was listed holds nothing to visit.
        if (child >= 0)
          ok = Walk(child, relative);
        else if (errno != ENOENT)
          ok = Fail(relative, errno);
        // stopped_ is shared by every level, so a stop requested deep in the tree also ends this
        // level's loop.
        ok = ok && !stopped_;
      }
      errno = 0;
    }
    closedir(listing);
    // A stop requested by `visit` returns true through every level of the walk.
    return ok || stopped_;
  }

 private:
  // Turns a relative folder name back into a path under the root: "a/b" under "/r" becomes
  // "/r/a/b".
  bool Fail(const std::string& folder, int error) {
    if (failed_ != nullptr)
      *failed_ = folder.empty() ? root_ : root_ + "/" + folder;
    errno = error;
    return false;
  }

  // Held by reference; the Walker exists only during the WalkFolder call that owns these objects.
  const std::string& root_;
  const std::function<bool(const std::string&, EntryKind)>& visit_;
  std::string* failed_;
  bool stopped_ = false;
};

}  // namespace

bool WalkFolder(
    const std::string& root,
    const std::function<bool(const std::string& name, EntryKind kind)>& visit,
    std::string* failed) {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (failed != nullptr)
      *failed = root;
    errno = error;
    return false;
  }
  return Walker(root, visit, failed).Walk(fd, std::string());
}

}  // namespace platform
