// Windows has no openat(): every call walks the relative path from the
// root by name, refusing a reparse point (a link or junction) or a file on
// the way, and then acts on the full long path. The folder descriptors of
// the Linux implementation (root_fd_, open_) stay unused here.
#include "platform/root_folder.h"

#include "platform/windows/windows_api.h"

#include <io.h>

#include <algorithm>
#include <atomic>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// Limits how many generated names CreateTemporaryFile tries when each one is already taken.
constexpr int kTemporaryAttempts = 100;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// "." and ".." are refused rather than resolved: resolving them is how a
// name climbs out. A '\' or ':' inside a name would reach another folder
// or a stream.
bool Split(const std::string& relative, std::vector<std::string>* parts) {
  // Relative paths use '/' and must not start with it; for example, "/a" is refused.
  if (!relative.empty() && relative.front() == '/') {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  size_t start = 0;
  // The <= lets the part after the final '/' be read. Empty parts are dropped, so "a//b/" gives
  // {"a","b"}, and "" gives no parts at all.
  while (start <= relative.size()) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    std::string part = relative.substr(start, end - start);
    if (part == "." || part == ".." ||
        part.find_first_of("\\:") != std::string::npos) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    if (!part.empty())
      parts->push_back(std::move(part));
    start = end + 1;
  }
  return true;
}

// On success the descriptor owns the handle; on failure the handle is closed here. A return of -1
// means no file either way.
int HandOver(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE)
    return -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
  if (fd < 0)
    CloseHandle(handle);
  return fd;
}

bool IsLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A link or junction to a folder also carries the directory bit, so links are excluded before that
// bit is tested.
bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && !IsLink(attributes) &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsPlainFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && !IsLink(attributes) &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// True when the folders `parts` below `root` are real folders (made when
// `create`); false with the last error set otherwise.
bool WalkFolders(const std::string& root,
                 const std::vector<std::string>& parts,
                 bool create) {
  // The root itself must be a real folder. If the root is missing, the error from the attribute
  // lookup is kept.
  std::wstring folder = LongPath(root);
  const DWORD top = GetFileAttributesW(folder.c_str());
  if (!IsFolder(top)) {
    if (top != INVALID_FILE_ATTRIBUTES)
      SetLastError(ERROR_DIRECTORY);
    return false;
  }
  for (const std::string& part : parts) {
    folder += L"\\" + Widen(part);
    DWORD attributes = GetFileAttributesW(folder.c_str());
    // With create set, a missing part is made. ERROR_ALREADY_EXISTS means it appeared at the same
    // moment, so the attributes are read again to check what is there.
    if (attributes == INVALID_FILE_ATTRIBUTES && create &&
        (CreateDirectoryW(folder.c_str(), nullptr) ||
         GetLastError() == ERROR_ALREADY_EXISTS))
      attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return false;
    if (!IsFolder(attributes)) {
      // A link on the way is refused rather than followed, so a path cannot leave the root through
      // one.
      SetLastError(IsLink(attributes) ? ERROR_CANT_RESOLVE_FILENAME
                                      : ERROR_DIRECTORY);
      return false;
    }
  }
  return true;
}

// The long path of `relative` below `root` once the folders on its way
// have been checked; empty (last error set) when they fail.
std::wstring PathBelow(const std::string& root, const std::string& relative) {
  // Only the folders above the leaf are walked. The leaf is not checked here, so each caller
  // judges what is at it. A path with no parts gives ERROR_DIRECTORY.
  std::vector<std::string> parts;
  if (!Split(relative, &parts))
    return std::wstring();
  if (parts.empty()) {
    SetLastError(ERROR_DIRECTORY);
    return std::wstring();
  }
  const std::string leaf = parts.back();
  parts.pop_back();
  if (!WalkFolders(root, parts, false))
    return std::wstring();
  std::wstring path = LongPath(root);
  for (const std::string& part : parts)
    path += L"\\" + Widen(part);
  return path + L"\\" + Widen(leaf);
}

}  // namespace

uint32_t FileCreationMask() {
  // Windows has no creation mask: access comes from the folder's ACL.
  return 0;
}

RootFolder::RootFolder(const std::string& path) : path_(path) {}

RootFolder::~RootFolder() = default;

// Checks that the root is still a real folder before handing out a second RootFolder on the same
// path.
std::unique_ptr<RootFolder> RootFolder::Share() {
  if (OpenFolder({}, false) < 0)
    return nullptr;
  return std::make_unique<RootFolder>(path_);
}

// Returns 0 rather than a descriptor, because success is all a caller gets here.
int RootFolder::OpenFolder(const std::vector<std::string>& parts, bool create) {
  return WalkFolders(path_, parts, create) ? 0 : -1;
}

// Checks the folders above the leaf and hands back the leaf's name, which may or may not exist.
int RootFolder::OpenParent(const std::string& relative, std::string* leaf) {
  std::vector<std::string> parts;
  if (!Split(relative, &parts))
    return -1;
  if (parts.empty()) {
    SetLastError(ERROR_DIRECTORY);
    return -1;
  }
  *leaf = parts.back();
  parts.pop_back();
  return OpenFolder(parts, false);
}

// Folders are made one level at a time from the root, so every level that already exists is
// checked as a real folder.
bool RootFolder::CreateFolders(const std::string& relative) {
  std::vector<std::string> parts;
  return Split(relative, &parts) && OpenFolder(parts, true) >= 0;
}

// An existing folder or link at the name is refused, while a plain file there is truncated by
// CREATE_ALWAYS.
FileHandle RootFolder::CreateFile(const std::string& relative) {
  const std::wstring path = PathBelow(path_, relative);
  if (path.empty())
    return FileHandle();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !IsPlainFile(attributes)) {
    SetLastError(IsLink(attributes) ? ERROR_CANT_RESOLVE_FILENAME
                                    : ERROR_INVALID_PARAMETER);
    return FileHandle();
  }
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  return FileHandle(HandOver(handle));
}

FileHandle RootFolder::CreateNewFile(const std::string& relative,
                                     uint32_t mode,
                                     bool* existed) {
  *existed = false;
  const std::wstring path = PathBelow(path_, relative);
  if (path.empty())
    return FileHandle();
  // 0200 is the Unix owner-write bit; without it the new file is made read-only, and mode 0 counts
  // as writable. For example, 0644 gives a normal file and 0444 a read-only one.
  const DWORD attributes =
      (mode & 0200) != 0 || mode == 0 ? FILE_ATTRIBUTE_NORMAL
                                      : FILE_ATTRIBUTE_READONLY;
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, CREATE_NEW, attributes, nullptr);
  // Read at once so it belongs to this create. existed is true only when the name was taken, which
  // lets CreateTemporaryFile tell a clash from other failures.
  const DWORD error = GetLastError();
  *existed = handle == INVALID_HANDLE_VALUE &&
             (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
  return FileHandle(HandOver(handle));
}

bool RootFolder::CreateSecuredFile(const std::string& relative, bool* created) {
  if (created != nullptr)
    *created = false;
  const std::wstring path = PathBelow(path_, relative);
  if (path.empty())
    return false;
  // An existing plain file counts as success with created left false; anything else at the name
  // fails with ERROR_FILE_EXISTS.
  if (platform::CreateSecuredFile(ShortForm(path))) {
    if (created != nullptr)
      *created = true;
    return true;
  }
  if (GetLastError() != ERROR_FILE_EXISTS)
    return false;
  if (IsPlainFile(GetFileAttributesW(path.c_str())))
    return true;
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

// A missing file, or a missing folder on the way, counts as already writable. Only the read-only
// bit is cleared, and all other attributes are kept.
bool RootFolder::MakeWritable(const std::string& relative) {
  const std::wstring path = PathBelow(path_, relative);
  if (path.empty())
    return GetLastError() == ERROR_FILE_NOT_FOUND ||
           GetLastError() == ERROR_PATH_NOT_FOUND;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (!IsPlainFile(attributes)) {
    SetLastError(IsLink(attributes) ? ERROR_CANT_RESOLVE_FILENAME
                                    : ERROR_INVALID_PARAMETER);
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0)
    return true;
  return SetFileAttributesW(path.c_str(),
                            attributes & ~static_cast<DWORD>(
                                             FILE_ATTRIBUTE_READONLY)) != 0;
}

bool RootFolder::GetMode(const std::string& relative, uint32_t* mode) {
  const std::wstring path = PathBelow(path_, relative);
  if (path.empty())
    return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return false;
  // Laid out as Unix modes: the read-only attribute takes the write bits.
  const uint32_t write = (attributes & FILE_ATTRIBUTE_READONLY) ? 0 : 0200;
  // The values are Unix modes: 0120777 is a symbolic link, 0040555 a folder and 0100444 a regular
  // file, each readable by all, with 0200 added when writable. For example, a writable file gives
  // 0100644.
  if (IsLink(attributes))
    *mode = 0120777;
  else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    *mode = 0040555 | write;
  else
    *mode = 0100444 | write;
  return true;
}

bool RootFolder::IsMappedFile(const std::string& relative,
                              const FileMapping& mapping) {
  const std::wstring path = PathBelow(path_, relative);
  if (path.empty())
    return false;
  FileIdentity identity;
  // A link is never reported as mapped. Any other file is matched by its device and inode against
  // the mapping.
  return GetFileIdentity(ShortForm(path), &identity) && !identity.isLink &&
         mapping.Maps(identity.device, identity.inode);
}

bool RootFolder::SetMode(const std::string& relative, uint32_t mode) {
  const std::wstring path = PathBelow(path_, relative);
  if (path.empty())
    return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return false;
  if (IsLink(attributes)) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return false;
  }
  DWORD wanted = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // A read-only folder still takes new files on Windows; only files get
  // the attribute.
  if ((mode & 0200) == 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    wanted |= FILE_ATTRIBUTE_READONLY;
  // The attributes are written only when they change.
  return wanted == attributes || SetFileAttributesW(path.c_str(), wanted) != 0;
}

bool RootFolder::SetTimes(const std::string& relative,
                          FileTime creation,
                          FileTime access,
                          FileTime modification) {
  const std::wstring path = PathBelow(path_, relative);
  return !path.empty() &&
         SetFileTimes(ShortForm(path), creation, access, modification);
}

// The counter makes names unique within the process and the process id makes them unique between
// processes; for example, ".unzip-1234-1.tmp".
std::string RootFolder::TemporaryName() {
  static std::atomic<uint64_t> count{0};
  return ".unzip-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++count) + ".tmp";
}

FileHandle RootFolder::CreateTemporaryFile(const std::string& relative,
                                           uint32_t mode,
                                           std::string* temporary) {
  std::string leaf;
  if (OpenParent(relative, &leaf) < 0)
    return FileHandle();
  // folder keeps its trailing '/', so the temporary file sits beside the target; for example,
  // "a/b.txt" gives "a/".
  const std::string folder = relative.substr(0, relative.size() - leaf.size());
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::string name = folder + TemporaryName();
    bool existed = false;
    FileHandle file = CreateNewFile(name, mode, &existed);
    if (file.IsOpen()) {
      *temporary = name;
      return file;
    }
    // Any failure other than a name clash ends the attempts at once.
    if (!existed)
      break;
  }
  return FileHandle();
}

bool RootFolder::Replace(const std::string& from, const std::string& to) {
  const std::wstring source = PathBelow(path_, from);
  // The target is worked out only if the source passed, so a failure on the source keeps its own
  // error.
  const std::wstring target = source.empty() ? source : PathBelow(path_, to);
  if (target.empty())
    return false;
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(attributes)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  // A read-only target would refuse to be replaced; its name goes all the
  // same, as on Linux.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  // MOVEFILE_REPLACE_EXISTING lets the move overwrite a file at the target in a single call.
  return MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING) != 0;
}

// A missing file, or a missing folder on the way, counts as already removed.
bool RootFolder::RemoveFile(const std::string& relative) {
  const std::wstring path = PathBelow(path_, relative);
  if (path.empty())
    return GetLastError() == ERROR_FILE_NOT_FOUND ||
           GetLastError() == ERROR_PATH_NOT_FOUND;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (IsFolder(attributes)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  // The read-only bit blocks deletion, so it is cleared first.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  // A link to a folder is removed as the folder entry it is.
  if (IsLink(attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return RemoveDirectoryW(path.c_str()) != 0;
  return DeleteFileW(path.c_str()) != 0 ||
         GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool RootFolder::RemoveEmptyFolder(const std::string& relative) {
  const std::wstring path = PathBelow(path_, relative);
  if (path.empty())
    return GetLastError() == ERROR_FILE_NOT_FOUND ||
           GetLastError() == ERROR_PATH_NOT_FOUND;
  // RemoveDirectoryW fails on a folder that still has entries, so only empty folders go; not found
  // counts as done.
  return RemoveDirectoryW(path.c_str()) != 0 ||
         GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Resolves target against the link's folder by text and refuses it if it would climb above the
// root. Leading ".." parts may climb through the folders above the link. Once a name has been
// entered, any later ".." is refused. An absolute target, or one holding '\', ':' or NUL, is
// refused too. For example, at "a/b/l", "../c" gives {"a","c"} and passes, "../../../c" fails, and
// "c/../d" fails.
bool RootFolder::LinkStaysInside(const std::string& relative,
                                 const std::string& target) {
  // Links cannot be made here (CreateLink), so none on disk is ours: the
  // target is judged by its text alone, and a link on the way refuses it.
  std::vector<std::string> place;
  if (!Split(relative, &place) || place.empty() || target.empty() ||
      target.front() == '/' || target.find_first_of(std::string("\\:\0", 3)) !=
                                   std::string::npos)
    return false;
  place.pop_back();
  size_t start = 0;
  bool named = false;
  while (start <= target.size()) {
    const size_t end = std::min(target.find('/', start), target.size());
    const std::string part = target.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".")
      continue;
    if (part != "..") {
      named = true;
      place.push_back(part);
    } else if (named || place.empty()) {
      return false;
    } else {
      place.pop_back();
    }
  }
  return true;
}

bool RootFolder::CreateLink(const std::string& /*relative*/,
                            const std::string& /*target*/) {
  // Symbolic links need a privilege ordinary users lack on Windows.
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

}  // namespace platform
