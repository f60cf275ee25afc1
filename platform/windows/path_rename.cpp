#include "platform/path_rename.h"

#include "platform/windows/windows_api.h"

#include "platform/folder_walk.h"
#include "platform/windows/wide_text.h"

namespace platform {
namespace {

constexpr DWORD kRetryMs = 100;

bool IsInUseError(DWORD error) {
  // A folder whose files are open without delete sharing refuses its
  // rename with "access denied", a file with a sharing violation.
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// Whether another program holds `path` open in a way that keeps its name
// from changing (no delete sharing).
bool HeldOpen(const std::string& path) {
  HANDLE handle = CreateFileW(
      LongPath(path).c_str(), DELETE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(handle);
  return false;
}

std::string FindFileInUse(const std::string& from) {
  if (HeldOpen(from))
    return from;
  std::string found;
  WalkFolder(
      from,
      [&](const std::string& name, EntryKind kind) {
        std::string path = from + "\\" + name;
        for (char& c : path) {
          if (c == '/')
            c = '\\';
        }
        if (kind == EntryKind::kFile && HeldOpen(path))
          found = path;
        return found.empty();
      },
      nullptr);
  return found;
}

}  // namespace

bool RenamePath(const std::string& from,
                const std::string& to,
                int wait_ms,
                std::string* in_use) {
  if (in_use != nullptr)
    in_use->clear();
  const std::wstring source = LongPath(from);
  const std::wstring target = LongPath(to);
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(
                                                    wait_ms < 0 ? 0 : wait_ms);
  for (;;) {
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD error = GetLastError();
    if (!IsInUseError(error) || GetTickCount64() >= deadline) {
      if (IsInUseError(error) && in_use != nullptr)
        *in_use = FindFileInUse(from);
      SetLastError(error);
      return false;
    }
    // The holder (a scanner, most often) lets go within moments.
    Sleep(kRetryMs);
  }
}

}  // namespace platform
