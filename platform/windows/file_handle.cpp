// A FileHandle keeps a C runtime descriptor made from a Windows handle
// (_open_osfhandle): the portable type holds an int on every system, and
// closing the descriptor closes the handle.
#include "platform/file_handle.h"

#include "platform/windows/windows_api.h"

#include <io.h>

#include <algorithm>
#include <utility>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

HANDLE HandleOf(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE
                : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

FileHandle::~FileHandle() {
  Close();
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle FileHandle::OpenForReading(const std::string& path) {
  HANDLE handle = CreateFileW(
      LongPath(path).c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return FileHandle();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
  if (fd < 0)
    CloseHandle(handle);
  return FileHandle(fd);
}

bool FileHandle::IsRegularFile() const {
  return fd_ >= 0 && GetFileType(HandleOf(fd_)) == FILE_TYPE_DISK;
}

int64_t FileHandle::Position() const {
  LARGE_INTEGER zero{};
  LARGE_INTEGER now{};
  if (fd_ < 0 || !IsRegularFile() ||
      !SetFilePointerEx(HandleOf(fd_), zero, &now, FILE_CURRENT))
    return -1;
  return now.QuadPart;
}

int64_t FileHandle::Size() const {
  LARGE_INTEGER size{};
  if (fd_ < 0 || !GetFileSizeEx(HandleOf(fd_), &size))
    return -1;
  return size.QuadPart;
}

int64_t FileHandle::ReadAt(int64_t position, void* buffer, size_t size) const {
  if (position < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // A read at an offset moves a synchronous handle's position; the
  // contract is that it does not, so it is put back afterwards.
  HANDLE handle = HandleOf(fd_);
  LARGE_INTEGER zero{};
  LARGE_INTEGER before{};
  const bool positioned =
      SetFilePointerEx(handle, zero, &before, FILE_CURRENT) != 0;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  bool failed = false;
  while (done < size) {
    OVERLAPPED at{};
    const uint64_t offset = static_cast<uint64_t>(position) + done;
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(handle, out + done, chunk, &n, &at)) {
      failed = GetLastError() != ERROR_HANDLE_EOF;
      break;
    }
    if (n == 0)
      break;
    done += n;
  }
  const DWORD error = GetLastError();
  if (positioned)
    SetFilePointerEx(handle, before, nullptr, FILE_BEGIN);
  SetLastError(error);
  return failed ? -1 : static_cast<int64_t>(done);
}

bool FileHandle::Write(const void* data, size_t size) {
  const char* in = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(HandleOf(fd_), in, chunk, &n, nullptr) || n == 0)
      return false;
    in += n;
    size -= n;
  }
  return true;
}

bool FileHandle::SetTimes(FileTime creation,
                          FileTime access,
                          FileTime modification) {
  return fd_ >= 0 && SetFileTimes(fd_, creation, access, modification);
}

bool FileHandle::SetPermissions(uint32_t attributes, uint32_t /*unix_mode*/) {
  if (fd_ < 0)
    return false;
  // Only read-only has a meaning here; the permission bits of an archive
  // made on a Unix system have none.
  if ((attributes & kAttributeReadOnly) == 0)
    return true;
  FILE_BASIC_INFO info{};
  HANDLE handle = HandleOf(fd_);
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info,
                                    sizeof(info)))
    return false;
  info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  return SetFileInformationByHandle(handle, FileBasicInfo, &info,
                                    sizeof(info)) != 0;
}

void FileHandle::StartWriteback() {
  // Windows has no call that starts the writing without waiting for it;
  // its lazy writer starts soon on its own.
}

bool FileHandle::Close() {
  if (fd_ < 0)
    return true;
  const int fd = std::exchange(fd_, -1);
  return _close(fd) == 0;
}

}  // namespace platform
