// A folder below which files and folders are created strictly inside it:
// every component of a relative path is opened without following symbolic
// links, so an archive or a hostile earlier content of the folder cannot
// steer a write outside. The folder last worked in stays open, so that a
// run of items in one folder costs one open each.
//
// Relative paths use '/' separators; they must not be absolute nor hold "."
// or ".." components (EINVAL); empty components are skipped. A link or a
// non-folder on the way fails (ELOOP, ENOTDIR).
//
// Owned by one thread at a time. Blocking; nothing throws; failures return
// false or a closed handle and leave the platform's last error code set.
#ifndef PLATFORM_ROOT_FOLDER_H_
#define PLATFORM_ROOT_FOLDER_H_

#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace platform {

class RootFolder {
 public:
  // The folder itself is named by the caller, so a link at `path` is
  // followed; it is opened on first use.
  explicit RootFolder(const std::string& path);
  ~RootFolder();
  RootFolder(const RootFolder&) = delete;
  RootFolder& operator=(const RootFolder&) = delete;

  // Creates every missing folder of `relative`, outermost first. True when
  // all of them are folders now.
  bool CreateFolders(const std::string& relative);

  // Opens `relative` for writing, truncating an existing regular file or
  // creating a new one (permissions as an ordinary new file). Its folders
  // must exist. Anything that is not a regular file fails. A file that a
  // running program executes is replaced by a new file of the same name.
  FileHandle CreateFile(const std::string& relative);

  // Creates `relative` as a new empty file that every local user may
  // replace (mode 0666 whatever the umask), without creating folders. An
  // existing regular file is left alone and counts as success; `created`
  // (optional) tells which of the two happened.
  bool CreateSecuredFile(const std::string& relative, bool* created = nullptr);

  // Gives an existing regular file `relative` its owner's write permission
  // back, so that it can be replaced. True when there is no such file or it
  // is writable now; a link there is left alone and fails.
  bool MakeWritable(const std::string& relative);

 private:
  // The descriptor of the folder made of `parts` (owned by this object),
  // or -1.
  int OpenFolder(const std::vector<std::string>& parts, bool create);
  int OpenParent(const std::string& relative, std::string* leaf);
  void Forget();

  std::string path_;
  int root_fd_ = -1;
  std::vector<std::string> open_parts_;
  int open_fd_ = -1;
};

}  // namespace platform

#endif  // PLATFORM_ROOT_FOLDER_H_
