/*
 * Writes whole files through a temporary file beside the target and a rename, lists the
 * temporaries that such writes leave behind, and creates chains of folders. The writer and the
 * lister agree on the temporary's name: the target's name, a dot, and six letters or digits, which
 * IsTemporaryOf checks.
 */
#include "platform/linux/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

namespace platform {

namespace {

// A write that returns zero bytes is reported as ENOSPC, so the caller still finds a meaningful
// errno.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// "a" gives ".", "/a" gives "/", and "/x/y" gives "/x".
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// mkostemp's six characters after the target's name.
constexpr const char* kTemporarySuffix = ".XXXXXX";
constexpr size_t kRandomCharacters = 6;

// For the name "cfg", "cfg.a1B2c3" matches (3 + 1 + 6 = 10 characters), while "cfg.tmp" and
// "cfg.a1B2c!" do not.
bool IsTemporaryOf(const std::string& entry, const std::string& name) {
  if (entry.size() != name.size() + 1 + kRandomCharacters ||
      entry.compare(0, name.size(), name) != 0 || entry[name.size()] != '.')
    return false;
  for (size_t i = name.size() + 1; i < entry.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(entry[i])))
      return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> AbandonedWritesOf(const std::string& path) {
  std::vector<std::string> found;
  const std::string folder = FolderOf(path);
  // Without a slash, npos + 1 wraps to 0, so the whole path is the name and the folder is ".".
  const std::string name = path.substr(path.find_last_of('/') + 1);
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr)
    return found;
  while (dirent* entry = readdir(listing)) {
    if (!IsTemporaryOf(entry->d_name, name))
      continue;
    const std::string candidate = folder + "/" + entry->d_name;
    struct stat info {};
    if (lstat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      found.push_back(candidate);
  }
  closedir(listing);
  return found;
}

bool WriteFileAtomically(const std::string& path,
                         const std::string& data,
                         mode_t mode) {
  std::string pattern = path + kTemporarySuffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return false;
  // fchmod sets the exact mode, past the umask, and fsync comes before the rename so the new name
  // never points at unwritten data.
  bool ok = WriteAll(fd, data) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(name.data(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(name.data());
    // errno is restored because unlink may change it.
    errno = error;
    return false;
  }
  // This sync comes only after the rename, so that the new name itself survives a crash.
  SyncFolder(FolderOf(path));
  return true;
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/')
      continue;
    std::string part = path.substr(0, pos);
    // A plain file in the middle of the chain makes the next mkdir fail, and the stat below
    // catches a last component that is not a folder.
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      return false;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace platform
