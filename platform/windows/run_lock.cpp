// The run lock is the lock file opened without sharing: Windows lets no
// second process open it while the holder lives, and closes it when the
// holder dies, so a killed run never leaves it locked. The holder word is
// written into the file and read back through a second handle of the
// holder, never by the refused program (it cannot open the file); instead
// the holder also writes it into "<path>.holder", which anyone may read.
#include "platform/run_lock.h"

#include "platform/windows/windows_api.h"

#include <io.h>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

constexpr size_t kMostHolderBytes = 64;

std::string HolderPath(const std::string& path) {
  return path + ".holder";
}

void WriteHolder(const std::string& path, const std::string& holder) {
  HANDLE file = CreateFileW(LongPath(HolderPath(path)).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(file, holder.data(), static_cast<DWORD>(holder.size()), &written,
            nullptr);
  CloseHandle(file);
}

}  // namespace

RunLock::~RunLock() {
  Release();
}

RunLock::Result RunLock::Acquire(const std::string& path,
                                 const std::string& holder) {
  if (fd_ >= 0)
    return Result::kAcquired;
  // Not inherited (no security attributes asking for it), so a launched
  // application never keeps the lock.
  HANDLE file = CreateFileW(LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
               ? Result::kBusy
               : Result::kError;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
  if (fd < 0) {
    CloseHandle(file);
    return Result::kError;
  }
  fd_ = fd;
  path_ = path;
  WriteHolder(path, holder);
  return Result::kAcquired;
}

std::string RunLock::HolderOf(const std::string& path) {
  HANDLE file = CreateFileW(LongPath(HolderPath(path)).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE |
                                FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::string();
  char text[kMostHolderBytes];
  DWORD read_bytes = 0;
  const bool ok = ReadFile(file, text, sizeof(text), &read_bytes, nullptr);
  CloseHandle(file);
  return ok && read_bytes > 0 ? std::string(text, read_bytes) : std::string();
}

void RunLock::Release() {
  if (fd_ < 0)
    return;
  DeleteFileW(LongPath(HolderPath(path_)).c_str());
  _close(fd_);
  DeleteFileW(LongPath(path_).c_str());
  fd_ = -1;
}

}  // namespace platform
