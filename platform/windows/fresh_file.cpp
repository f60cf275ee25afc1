/*
 * Creates, truncates, reopens and syncs one file in a folder, handing each file back as a binary C
 * stdio stream. Every name goes through IsPlainName before a path is built, so only a single entry
 * directly in the given folder is ever touched. CreateFreshFile and ReopenKeptFile open a Win32
 * handle and pass it through StreamOf, which gives ownership to the C runtime. After that, fclose
 * on the stream closes the handle. EmptyFreshFile and SyncFileData flush the stream before they
 * act on its handle, because stdio may still hold buffered bytes.
 */
#include "platform/fresh_file.h"

#include "platform/windows/windows_api.h"

#include <fcntl.h>
#include <io.h>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// Rejects an empty name, "." and "..", and any name holding a separator or ':' (a drive or
// stream), so the name cannot leave the folder. For example, "a\b" and "x:y" are refused.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos;
}

std::FILE* StreamOf(HANDLE handle) {
  // On success the descriptor owns the handle. On failure the handle is still ours, so it is
  // closed here. Either way, the caller never closes the handle itself.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  // Closing the descriptor also closes the handle it owns.
  if (file == nullptr)
    _close(fd);
  return file;
}

}  // namespace

std::FILE* CreateFreshFile(const std::string& folder,
                           const std::string& name,
                           bool* removed_leftover) {
  // Cleared first so that a failure at any later step leaves it false.
  if (removed_leftover != nullptr)
    *removed_leftover = false;
  if (!IsPlainName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::wstring path = LongPath(folder + "\\" + name);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // Only a plain file is ours to remove; the exclusive create below
  // refuses whatever else is there.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
          0 &&
      DeleteFileW(path.c_str()) && removed_leftover != nullptr)
    *removed_leftover = true;
  // CREATE_NEW fails if anything is still at the name, such as a folder, a link or a file that
  // could not be deleted. So a returned stream always refers to a file made by this call. Other
  // processes may read the file but not write or delete it while it is open.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | GENERIC_READ,
                              FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : StreamOf(handle);
}

// The flush comes first so buffered bytes are not written after the cut. rewind moves the position
// to 0, and SetEndOfFile cuts the file at that position.
bool EmptyFreshFile(std::FILE* file) {
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (std::fflush(file) != 0)
    return false;
  std::rewind(file);
  return SetEndOfFile(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) !=
         0;
}

std::FILE* ReopenKeptFile(const std::string& folder,
                          const std::string& name,
                          int64_t keep) {
  // keep is the number of leading bytes to leave in the file; a negative count is refused.
  if (!IsPlainName(name) || keep < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::wstring path = LongPath(folder + "\\" + name);
  // A link at the name is opened as itself and refused below.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER size{};
  // Plain means a disk file that is neither a folder nor a reparse point and whose size could be
  // read. If any of these calls fails, plain is false and size stays 0.
  const bool plain =
      GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size);
  LARGE_INTEGER at{};
  at.QuadPart = keep;
  // A keep past the end would grow the file, so it is refused. For example, with size 100, keep
  // 120 fails and keep 100 leaves the whole file.
  if (!plain || size.QuadPart < keep) {
    CloseHandle(handle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(handle)) {
    // CloseHandle may overwrite the last error, so the error is saved and put back.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return nullptr;
  }
  // The handle's position stays at keep, so writes through the stream continue from the cut.
  return StreamOf(handle);
}

// fflush moves stdio's buffer into the OS, and FlushFileBuffers then asks Windows to write its
// cache to the disk. Both steps are needed before the data is on disk.
bool SyncFileData(std::FILE* file) {
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (std::fflush(file) != 0)
    return false;
  return FlushFileBuffers(
             reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != 0;
}

}  // namespace platform
