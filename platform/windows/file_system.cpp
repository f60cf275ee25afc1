/*
 * Maps the portable file-metadata calls onto Win32: attribute bits, the three FILETIME stamps, a
 * file's identity, a newly created file with its own access list, and a replacing move. Every path
 * goes through LongPath, and each call returns false with the Windows error left in GetLastError.
 * Metadata is read from and written to a link or junction itself through OpenForMetadata, never
 * its target.
 */
#include "platform/file_system.h"

#include "platform/windows/windows_api.h"

#include <io.h>
#include <sddl.h>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {


// FileTime carries FILETIME's 64-bit count whole: 0x0000000100000002 splits into high 1 and low 2,
// and FromFiletime joins them back.
FILETIME ToFiletime(FileTime time) {
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
  result.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return result;
}

FileTime FromFiletime(const FILETIME& time) {
  return (static_cast<FileTime>(time.dwHighDateTime) << 32) |
         time.dwLowDateTime;
}

// A handle for reading the metadata of `path` itself: a reparse point
// (link, junction) is opened as such, a folder as well as a file.
HANDLE OpenForMetadata(const std::string& path, DWORD access) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all. An access of 0 is
  // enough for GetFileIdentity's read of the handle's information.
  return CreateFileW(LongPath(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

// CloseHandle may overwrite the last error, so the error of the call that failed is put back for
// the caller.
bool CloseKeepingError(HANDLE handle, bool ok) {
  const DWORD saved = GetLastError();
  CloseHandle(handle);
  SetLastError(saved);
  return ok;
}

}  // namespace

bool SetFileAttributes(const std::string& path, uint32_t attributes) {
  const std::wstring wide = LongPath(path);
  const DWORD now = GetFileAttributesW(wide.c_str());
  if (now == INVALID_FILE_ATTRIBUTES)
    return false;
  // A link or junction is refused and left unchanged rather than having its attributes touched.
  if (now & FILE_ATTRIBUTE_REPARSE_POINT) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return false;
  }
  // Only the read-only bit is changed and every other bit is kept. When the bit already matches,
  // no call is made and the result is true.
  DWORD wanted = now & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (attributes & kAttributeReadOnly)
    wanted |= FILE_ATTRIBUTE_READONLY;
  return wanted == now || SetFileAttributesW(wide.c_str(), wanted) != 0;
}

bool GetFileAttributes(const std::string& path, uint32_t* attributes) {
  const DWORD now = GetFileAttributesW(LongPath(path).c_str());
  if (now == INVALID_FILE_ATTRIBUTES)
    return false;
  uint32_t result = 0;
  if (now & FILE_ATTRIBUTE_DIRECTORY)
    result |= kAttributeDirectory;
  if (now & FILE_ATTRIBUTE_READONLY)
    result |= kAttributeReadOnly;
  *attributes = result == 0 ? kAttributeNormal : result;
  return true;
}

bool SetFileTimes(const std::string& path,
                  FileTime creation,
                  FileTime access,
                  FileTime modification) {
  HANDLE handle = OpenForMetadata(path, FILE_WRITE_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  const FILETIME times[3] = {ToFiletime(creation), ToFiletime(access),
                             ToFiletime(modification)};
  // A creation time of 0 leaves the creation stamp unchanged. The access and modification times
  // are always passed and so always written.
  const bool ok = SetFileTime(handle, creation != 0 ? &times[0] : nullptr,
                              &times[1], &times[2]) != 0;
  return CloseKeepingError(handle, ok);
}

bool SetFileTimes(int fd,
                  FileTime creation,
                  FileTime access,
                  FileTime modification) {
  // The handle belongs to the descriptor, so it is not closed here, unlike the path overload.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  const FILETIME times[3] = {ToFiletime(creation), ToFiletime(access),
                             ToFiletime(modification)};
  return SetFileTime(handle, creation != 0 ? &times[0] : nullptr, &times[1],
                     &times[2]) != 0;
}

bool GetModificationTime(const std::string& path, FileTime* modification) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard,
                            &data))
    return false;
  *modification = FromFiletime(data.ftLastWriteTime);
  return true;
}

bool GetFileIdentity(const std::string& path, FileIdentity* identity) {
  HANDLE handle = OpenForMetadata(path, 0);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info))
    return CloseKeepingError(handle, false);
  CloseHandle(handle);
  identity->device = info.dwVolumeSerialNumber;
  identity->inode =
      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // The size is read from the same handle information as the identity, so a folder or link reports
  // what the system stores for it.
  identity->size = static_cast<int64_t>(
      (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  FileTimeToUnix(FromFiletime(info.ftLastWriteTime), &seconds, &nanoseconds);
  // Unix seconds and nanoseconds joined into one count: 2 s and 5 ns give 2000000005.
  identity->modifiedNs = seconds * 1000000000LL + nanoseconds;
  const DWORD attributes = info.dwFileAttributes;
  // A reparse point counts only as a link, even a junction that is a folder, so isLink, isFolder
  // and isFile are never true together.
  identity->isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  identity->isFolder =
      !identity->isLink && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  identity->isFile = !identity->isLink && !identity->isFolder;
  return true;
}

bool CreateSecuredFile(const std::string& path) {
  // Every local user (and every administrator) may replace it.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:(A;OICI;GA;;;BU)(A;OICI;GA;;;BA)", SDDL_REVISION_1, &descriptor,
          nullptr))
    return false;
  SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
  // CREATE_NEW fails when the path already exists, and share mode 0 keeps the new file to this
  // handle until it is closed.
  HANDLE handle =
      CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, &security,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Captured before LocalFree, which could change it.
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(error);
    return false;
  }
  CloseHandle(handle);
  return true;
}

bool SetExecutable(const std::string& path) {
  // Windows runs a program by its name, not by a permission bit.
  return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MoveFileReplace(const std::string& from, const std::string& to) {
  // MOVEFILE_COPY_ALLOWED lets the move cross volumes as a copy and delete, and
  // MOVEFILE_WRITE_THROUGH returns only once the move has reached the disk.
  return MoveFileExW(LongPath(from).c_str(), LongPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED |
                         MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace platform
