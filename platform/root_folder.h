// A folder below which files and folders are created strictly inside it:
// every component of a relative path is opened without following symbolic
// links, so an archive or a hostile earlier content of the folder cannot
// steer a write outside. The folders last worked in stay open, so that a
// run of items in one folder costs one open each, and moving on to a
// sibling folder one open more.
//
// Relative paths use '/' separators; they must not be absolute nor hold "."
// or ".." components (EINVAL); empty components are skipped. A link or a
// non-folder on the way fails (ELOOP, ENOTDIR).
//
// Owned by one thread at a time; threads that work in the same folder at
// once each use their own object (see Share). Blocking; nothing throws;
// failures return false or a closed handle and leave the platform's last
// error code set.
#ifndef PLATFORM_ROOT_FOLDER_H_
#define PLATFORM_ROOT_FOLDER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "platform/file_mapping.h"

namespace platform {

// The permission bits that the process's file creation mask (umask) takes
// from every new file and folder. Reading it never changes it, so other
// threads creating files meanwhile are not affected.
uint32_t FileCreationMask();

class RootFolder {
 public:
  // The folder itself is named by the caller, so a link at `path` is
  // followed; it is opened on first use.
  explicit RootFolder(const std::string& path);
  ~RootFolder();
  RootFolder(const RootFolder&) = delete;
  RootFolder& operator=(const RootFolder&) = delete;

  // A second object for the very folder this one opened, for another
  // thread: it starts from a duplicate of this object's descriptor of the
  // folder, so a path changed meanwhile cannot send it elsewhere. Null when
  // the folder cannot be opened.
  std::unique_ptr<RootFolder> Share();

  // Creates every missing folder of `relative`, outermost first. True when
  // all of them are folders now.
  bool CreateFolders(const std::string& relative);

  // Opens `relative` for writing, truncating an existing regular file or
  // creating a new one (permissions as an ordinary new file). Its folders
  // must exist. Anything that is not a regular file fails. A file that a
  // running program executes is replaced by a new file of the same name.
  FileHandle CreateFile(const std::string& relative);

  // Creates `relative` as a new file for writing, with the permission bits
  // `mode & 0777` less the umask; its folders must exist. When anything is
  // there already (a link included) it is left alone, the handle is closed
  // and `existed` is set. The cheap way to write a file that is usually
  // new: nothing needs to be looked at first.
  FileHandle CreateNewFile(const std::string& relative,
                           uint32_t mode,
                           bool* existed);

  // Creates `relative` as a new empty file that every local user may
  // replace (mode 0666 whatever the umask), without creating folders. An
  // existing regular file is left alone and counts as success; `created`
  // (optional) tells which of the two happened.
  bool CreateSecuredFile(const std::string& relative, bool* created = nullptr);

  // Gives an existing regular file `relative` its owner's write permission
  // back, so that it can be replaced. True when there is no such file or it
  // is writable now; a link there is left alone and fails.
  bool MakeWritable(const std::string& relative);

  // The type and permission bits of `relative` (laid out as Unix modes:
  // 0040000 folder, 0100000 regular file, 0120000 link), without following
  // a link there. False when it does not exist (ENOENT) or cannot be
  // reached.
  bool GetMode(const std::string& relative, uint32_t* mode);

  // True when `relative` (not a link there) is the very file `mapping`
  // maps: writing into it would change, or cut short, what is being read.
  bool IsMappedFile(const std::string& relative, const FileMapping& mapping);

  // Gives the existing regular file or folder `relative` the permission
  // bits `mode & 0777`; a link there is left alone and fails (ELOOP).
  bool SetMode(const std::string& relative, uint32_t mode);

  // Sets the access and modification times of the regular file `relative`
  // (the creation time has no settable counterpart); a link there is left
  // alone.
  bool SetTimes(const std::string& relative,
                FileTime creation,
                FileTime access,
                FileTime modification);

  // Creates a new empty file in the folder of `relative` (which must exist)
  // under a hidden name of its own, with the permission bits `mode & 0777`
  // less the umask, and puts that name (relative to the root) in
  // `temporary`. Never opens an existing file, so no existing inode is
  // ever written through the handle.
  FileHandle CreateTemporaryFile(const std::string& relative,
                                 uint32_t mode,
                                 std::string* temporary);

  // Renames `from` to `to` in one step; an existing file or link at `to` is
  // replaced (the old inode is untouched), a folder there fails.
  bool Replace(const std::string& from, const std::string& to);

  // Removes the file or link `relative`, never a folder. True when it is
  // gone, also when it was not there.
  bool RemoveFile(const std::string& relative);

  // Removes the folder `relative` when it is empty (never what it holds).
  // True when it is gone, also when it was not there; false when it still
  // holds something or cannot be removed.
  bool RemoveEmptyFolder(const std::string& relative);

  // True when a symbolic link at `relative` whose content is `target` would
  // lead to a place inside the root: `target` is relative, not empty,
  // holds no NUL, its ".." components all come first and do not climb
  // above the root from the link's folder, and every link already on disk
  // that the way passes through leads inside as well. Because every link
  // made through CreateLink obeys the same rule, links added later cannot
  // turn an accepted one into a way out.
  bool LinkStaysInside(const std::string& relative, const std::string& target);

  // Creates the symbolic link `relative` -> `target`, replacing an existing
  // file or link of that name in one step (never a folder). Does not check
  // the target: call LinkStaysInside first.
  bool CreateLink(const std::string& relative, const std::string& target);

 private:
  // The descriptor of the folder made of `parts` (owned by this object),
  // or -1.
  int OpenFolder(const std::vector<std::string>& parts, bool create);
  int OpenParent(const std::string& relative, std::string* leaf);
  // A hidden leaf name not handed out before in this process, so objects
  // working in one folder at once do not collide; callers create it
  // exclusively and try again on EEXIST.
  static std::string TemporaryName();
  void Forget();
  // Keeps `fd`, the folder made of the first `count` of `parts`, open,
  // closing the least recently used one beyond kOpenFolders; returns `fd`.
  int Remember(const std::vector<std::string>& parts, size_t count, int fd);

  struct OpenFolderEntry {
    std::vector<std::string> parts;
    int fd = -1;
    uint64_t last_use = 0;
  };
  static constexpr size_t kOpenFolders = 8;

  std::string path_;
  int root_fd_ = -1;
  std::vector<OpenFolderEntry> open_;
  uint64_t uses_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_ROOT_FOLDER_H_
