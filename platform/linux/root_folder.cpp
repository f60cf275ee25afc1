#include "platform/root_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// Closes a descriptor without letting close() replace the error code the
// caller is about to report.
void CloseKeepingError(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// "." and ".." are refused rather than resolved: resolving them is how a
// name climbs out.
bool Split(const std::string& relative, std::vector<std::string>* parts) {
  if (!relative.empty() && relative.front() == '/') {
    errno = EINVAL;
    return false;
  }
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = std::min(relative.find('/', start), relative.size());
    std::string part = relative.substr(start, end - start);
    if (part == "." || part == "..") {
      errno = EINVAL;
      return false;
    }
    if (!part.empty())
      parts->push_back(std::move(part));
    start = end + 1;
  }
  return true;
}

}  // namespace

RootFolder::RootFolder(const std::string& path) : path_(path) {}

RootFolder::~RootFolder() {
  Forget();
  if (root_fd_ >= 0)
    close(root_fd_);
}

void RootFolder::Forget() {
  if (open_fd_ >= 0)
    close(open_fd_);
  open_fd_ = -1;
  open_parts_.clear();
}

int RootFolder::OpenFolder(const std::vector<std::string>& parts, bool create) {
  if (root_fd_ < 0)
    root_fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd_ < 0)
    return -1;
  if (parts.empty())
    return root_fd_;
  if (open_fd_ >= 0 && open_parts_ == parts)
    return open_fd_;
  // Continue from the open folder when it lies on the way.
  size_t done = 0;
  int dir = root_fd_;
  if (open_fd_ >= 0 && open_parts_.size() < parts.size() &&
      std::equal(open_parts_.begin(), open_parts_.end(), parts.begin())) {
    done = open_parts_.size();
    dir = open_fd_;  // the walk owns it from here
    open_fd_ = -1;
    open_parts_.clear();
  } else {
    Forget();
  }
  for (; done < parts.size(); ++done) {
    const char* name = parts[done].c_str();
    if (create && mkdirat(dir, name, 0777) != 0 && errno != EEXIST)
      break;
    int next =
        openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir != root_fd_)
      CloseKeepingError(dir);
    dir = next;
    if (dir < 0)
      break;
  }
  if (done < parts.size()) {
    if (dir >= 0 && dir != root_fd_)
      CloseKeepingError(dir);
    return -1;
  }
  open_fd_ = dir;
  open_parts_ = parts;
  return dir;
}

int RootFolder::OpenParent(const std::string& relative, std::string* leaf) {
  std::vector<std::string> parts;
  if (!Split(relative, &parts))
    return -1;
  if (parts.empty()) {
    errno = EISDIR;
    return -1;
  }
  *leaf = parts.back();
  parts.pop_back();
  return OpenFolder(parts, false);
}

bool RootFolder::CreateFolders(const std::string& relative) {
  std::vector<std::string> parts;
  return Split(relative, &parts) && OpenFolder(parts, true) >= 0;
}

FileHandle RootFolder::CreateFile(const std::string& relative) {
  std::string leaf;
  int dir = OpenParent(relative, &leaf);
  if (dir < 0)
    return FileHandle();
  // O_NONBLOCK keeps a planted FIFO from blocking the open; on a regular
  // file it changes nothing.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = openat(dir, leaf.c_str(), flags, 0666);
  // A program that is running cannot be written over (an update of an
  // application still open), but its name can go to a new file: the running
  // process keeps the old one until it exits.
  if (fd < 0 && errno == ETXTBSY && unlinkat(dir, leaf.c_str(), 0) == 0)
    fd = openat(dir, leaf.c_str(), flags | O_EXCL, 0666);
  if (fd < 0)
    return FileHandle();
  // Truncating is left to files that have content: some file systems flush
  // a truncated file on close, which would cost every new file a write-out.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_size > 0 && ftruncate(fd, 0) != 0)) {
    int saved = S_ISREG(st.st_mode) ? errno : EINVAL;
    close(fd);
    errno = saved;
    return FileHandle();
  }
  return FileHandle(fd);
}

bool RootFolder::CreateSecuredFile(const std::string& relative, bool* created) {
  if (created != nullptr)
    *created = false;
  std::string leaf;
  int dir = OpenParent(relative, &leaf);
  if (dir < 0)
    return false;
  int fd = openat(dir, leaf.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    // The umask has already trimmed the mode given to openat.
    bool ok = fchmod(fd, 0666) == 0;
    CloseKeepingError(fd);
    if (created != nullptr)
      *created = ok;
    return ok;
  }
  if (errno != EEXIST)
    return false;
  struct stat st {};
  if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode))
    return true;
  errno = EEXIST;
  return false;
}

bool RootFolder::MakeWritable(const std::string& relative) {
  std::string leaf;
  int dir = OpenParent(relative, &leaf);
  if (dir < 0)
    return errno == ENOENT;
  struct stat st {};
  if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
    return false;
  }
  if (st.st_mode & S_IWUSR)
    return true;
  // Not a link a moment ago; fchmodat cannot refuse links itself here.
  return fchmodat(dir, leaf.c_str(), (st.st_mode & 07777) | S_IWUSR, 0) == 0;
}

}  // namespace platform
