#include "platform/root_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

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

// Attempts at a fresh temporary name before giving up.
constexpr int kTemporaryAttempts = 100;
// Links followed while checking where a link leads, as the kernel's limit.
constexpr int kMaxLinkHops = 40;

std::string Join(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts)
    path += (path.empty() ? "" : "/") + part;
  return path;
}

// The components of a link's content, "." and empty ones dropped.
std::vector<std::string> LinkParts(const std::string& target) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = std::min(target.find('/', start), target.size());
    std::string part = target.substr(start, end - start);
    if (!part.empty() && part != ".")
      parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

}  // namespace

uint32_t FileCreationMask() {
  // Linux reports the mask without changing it; umask() itself can only be
  // read by setting it, which would race with other threads creating files.
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), status) != nullptr)
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found)
      return mask & 0777;
  }
  mode_t mask = umask(022);
  umask(mask);
  return mask & 0777;
}

RootFolder::RootFolder(const std::string& path) : path_(path) {}

std::unique_ptr<RootFolder> RootFolder::Share() {
  if (OpenFolder({}, false) < 0)
    return nullptr;
  int fd = fcntl(root_fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0)
    return nullptr;
  auto shared = std::make_unique<RootFolder>(path_);
  shared->root_fd_ = fd;
  return shared;
}

RootFolder::~RootFolder() {
  Forget();
  if (root_fd_ >= 0)
    close(root_fd_);
}

void RootFolder::Forget() {
  for (OpenFolderEntry& entry : open_)
    close(entry.fd);
  open_.clear();
}

int RootFolder::Remember(const std::vector<std::string>& parts,
                         size_t count,
                         int fd) {
  if (open_.size() == kOpenFolders) {
    auto oldest = std::min_element(
        open_.begin(), open_.end(),
        [](const OpenFolderEntry& a, const OpenFolderEntry& b) {
          return a.last_use < b.last_use;
        });
    close(oldest->fd);
    open_.erase(oldest);
  }
  open_.push_back(OpenFolderEntry{
      std::vector<std::string>(
          parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count)),
      fd, ++uses_});
  return fd;
}

int RootFolder::OpenFolder(const std::vector<std::string>& parts, bool create) {
  if (root_fd_ < 0)
    root_fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd_ < 0)
    return -1;
  if (parts.empty())
    return root_fd_;
  // Continue from the deepest open folder on the way: the folder itself,
  // or a parent when moving on to a sibling.
  size_t done = 0;
  int dir = root_fd_;
  for (OpenFolderEntry& entry : open_) {
    if (entry.parts.size() > done && entry.parts.size() <= parts.size() &&
        std::equal(entry.parts.begin(), entry.parts.end(), parts.begin())) {
      done = entry.parts.size();
      dir = entry.fd;
      entry.last_use = ++uses_;
    }
  }
  // Each folder opened on the way is remembered (so still open when the
  // next one is opened from it); the one asked for is the newest of all
  // and is not evicted before the caller's next call.
  for (; done < parts.size(); ++done) {
    const char* name = parts[done].c_str();
    // Opening first: most folders on the way exist already, and a failed
    // mkdirat costs as much as the open.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(dir, name, flags);
    if (next < 0 && errno == ENOENT && create) {
      if (mkdirat(dir, name, 0777) == 0 || errno == EEXIST)
        next = openat(dir, name, flags);
    }
    if (next < 0)
      return -1;
    int saved = errno;
    dir = Remember(parts, done + 1, next);
    errno = saved;
  }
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

FileHandle RootFolder::CreateNewFile(const std::string& relative,
                                     uint32_t mode,
                                     bool* existed) {
  *existed = false;
  std::string leaf;
  int dir = OpenParent(relative, &leaf);
  if (dir < 0)
    return FileHandle();
  int fd = openat(dir, leaf.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode & 0777));
  *existed = fd < 0 && errno == EEXIST;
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

bool RootFolder::GetMode(const std::string& relative, uint32_t* mode) {
  std::string leaf;
  int dir = OpenParent(relative, &leaf);
  struct stat st {};
  if (dir < 0 || fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  static_assert(S_IFDIR == 0040000 && S_IFREG == 0100000 && S_IFLNK == 0120000);
  *mode = static_cast<uint32_t>(st.st_mode);
  return true;
}

bool RootFolder::IsMappedFile(const std::string& relative,
                              const FileMapping& mapping) {
  std::string leaf;
  int dir = OpenParent(relative, &leaf);
  struct stat st {};
  return dir >= 0 &&
         fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         mapping.Maps(static_cast<uint64_t>(st.st_dev),
                      static_cast<uint64_t>(st.st_ino));
}

bool RootFolder::SetMode(const std::string& relative, uint32_t mode) {
  std::string leaf;
  int dir = OpenParent(relative, &leaf);
  struct stat st {};
  if (dir < 0 || fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
    return false;
  }
  mode_t wanted = static_cast<mode_t>(mode & 0777);
  return (st.st_mode & 07777) == wanted ||
         fchmodat(dir, leaf.c_str(), wanted, 0) == 0;
}

bool RootFolder::SetTimes(const std::string& relative,
                          FileTime /*creation*/,
                          FileTime access,
                          FileTime modification) {
  std::string leaf;
  int dir = OpenParent(relative, &leaf);
  if (dir < 0)
    return false;
  timespec times[2] = {};
  for (auto [time, out] :
       {std::pair{access, &times[0]}, std::pair{modification, &times[1]}}) {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    FileTimeToUnix(time, &seconds, &nanoseconds);
    out->tv_sec = static_cast<time_t>(seconds);
    out->tv_nsec = static_cast<long>(nanoseconds);
  }
  return utimensat(dir, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string RootFolder::TemporaryName() {
  static std::atomic<uint64_t> count{0};
  return ".unzip-" + std::to_string(getpid()) + "-" + std::to_string(++count) +
         ".tmp";
}

FileHandle RootFolder::CreateTemporaryFile(const std::string& relative,
                                           uint32_t mode,
                                           std::string* temporary) {
  std::string leaf;
  int dir = OpenParent(relative, &leaf);
  if (dir < 0)
    return FileHandle();
  std::string folder = relative.substr(0, relative.size() - leaf.size());
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string name = TemporaryName();
    int fd = openat(dir, name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode & 0777));
    if (fd >= 0) {
      *temporary = folder + name;
      return FileHandle(fd);
    }
    if (errno != EEXIST)
      break;
  }
  return FileHandle();
}

bool RootFolder::Replace(const std::string& from, const std::string& to) {
  std::string from_leaf;
  std::string to_leaf;
  int from_dir = OpenParent(from, &from_leaf);
  if (from_dir < 0)
    return false;
  // The walk to the second folder may close the first one's descriptor.
  int from_copy = fcntl(from_dir, F_DUPFD_CLOEXEC, 0);
  if (from_copy < 0)
    return false;
  int to_dir = OpenParent(to, &to_leaf);
  struct stat st {};
  bool ok = to_dir >= 0;
  if (ok && fstatat(to_dir, to_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode)) {
    errno = EISDIR;  // renaming a file over an empty folder would succeed
    ok = false;
  }
  ok = ok &&
       renameat(from_copy, from_leaf.c_str(), to_dir, to_leaf.c_str()) == 0;
  CloseKeepingError(from_copy);
  return ok;
}

bool RootFolder::RemoveFile(const std::string& relative) {
  std::string leaf;
  int dir = OpenParent(relative, &leaf);
  if (dir < 0)
    return errno == ENOENT;
  return unlinkat(dir, leaf.c_str(), 0) == 0 || errno == ENOENT;
}

bool RootFolder::RemoveEmptyFolder(const std::string& relative) {
  std::string leaf;
  int dir = OpenParent(relative, &leaf);
  if (dir < 0)
    return errno == ENOENT;
  if (unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) != 0)
    return errno == ENOENT;
  // A folder kept open might be the one removed or lie in it.
  Forget();
  return true;
}

bool RootFolder::LinkStaysInside(const std::string& relative,
                                 const std::string& target) {
  std::vector<std::string> place;
  if (!Split(relative, &place) || place.empty() || target.empty() ||
      target.front() == '/' || target.find('\0') != std::string::npos)
    return false;
  place.pop_back();
  std::vector<std::string> parts = LinkParts(target);
  // A ".." after a name would climb back out of whatever that name turns
  // out to be, possibly a link made later; only leading ones are allowed.
  bool named = false;
  for (const std::string& part : parts) {
    if (part != ".." && part != ".")
      named = true;
    else if (part == ".." && named)
      return false;
  }
  if (OpenFolder({}, false) < 0)
    return false;
  // Walk as the system will, with links already on disk resolved.
  std::deque<std::string> pending(parts.begin(), parts.end());
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      if (place.empty())
        return false;
      place.pop_back();
      continue;
    }
    place.push_back(part);
    struct stat st {};
    std::string path = Join(place);
    if (fstatat(root_fd_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode))
      continue;  // a folder, a file or nothing yet: taken as a name
    if (++hops > kMaxLinkHops)
      return false;
    std::vector<char> content(4096);
    ssize_t length =
        readlinkat(root_fd_, path.c_str(), content.data(), content.size());
    if (length <= 0 || static_cast<size_t>(length) >= content.size() ||
        content[0] == '/')
      return false;
    place.pop_back();
    std::vector<std::string> inner =
        LinkParts(std::string(content.data(), static_cast<size_t>(length)));
    pending.insert(pending.begin(), inner.begin(), inner.end());
  }
  return true;
}

bool RootFolder::CreateLink(const std::string& relative,
                            const std::string& target) {
  std::string leaf;
  int dir = OpenParent(relative, &leaf);
  if (dir < 0)
    return false;
  struct stat st {};
  if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string name = TemporaryName();
    if (symlinkat(target.c_str(), dir, name.c_str()) != 0) {
      if (errno == EEXIST)
        continue;
      return false;
    }
    if (renameat(dir, name.c_str(), dir, leaf.c_str()) == 0)
      return true;
    int saved = errno;
    unlinkat(dir, name.c_str(), 0);
    errno = saved;
    return false;
  }
  return false;
}

}  // namespace platform
