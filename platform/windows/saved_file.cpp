/*
 * Writes a file so that it is replaced whole or not at all, finds the temporaries such writes
 * leave behind after a crash, and creates a folder together with all of its missing parents.
 * SaveFileAtomically names each temporary as the target plus ".saving-<pid>-<count>".
 * InterruptedSavesOf matches exactly that naming through IsSaveNumber, so the two must change
 * together. Every path is UTF-8 and goes through LongPath, so it may be longer than 260
 * characters. On failure the system error is left set for the caller to read.
 */
#include "platform/saved_file.h"

#include "platform/windows/windows_api.h"

#include <algorithm>
#include <atomic>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// Counter for temporary names within this process; being atomic, two threads saving the same
// target at once still get distinct names.
std::atomic<unsigned> temporary_count{0};

// What SaveFileAtomically puts after the target's name.
constexpr char kSavingMark[] = ".saving-";

// "<pid>-<count>", as SaveFileAtomically numbers its temporaries.
bool IsSaveNumber(const std::string& text) {
  // Splits at the first dash. For "123-7" both parts are all digits, so the result is true. "123-"
  // and "12-3-4" fail, the second because "3-4" still holds a dash.
  const size_t dash = text.find('-');
  const auto digits = [](const std::string& part) {
    return !part.empty() &&
           part.find_first_not_of("0123456789") == std::string::npos;
  };
  return dash != std::string::npos && digits(text.substr(0, dash)) &&
         digits(text.substr(dash + 1));
}

bool WriteAndFlush(HANDLE file, const std::string& data) {
  DWORD written = 0;
  // Empty data skips WriteFile but is still flushed. A write that stores fewer bytes than asked
  // counts as a failure.
  return (data.empty() ||
          (WriteFile(file, data.data(), static_cast<DWORD>(data.size()),
                     &written, nullptr) &&
           written == data.size())) &&
         FlushFileBuffers(file);
}

}  // namespace

bool SaveFileAtomically(const std::string& path, const std::string& data) {
  // Beside the target, flushed, then moved over it with the move itself
  // written through, so neither a crash nor a reader sees half of it.
  const std::string temporary =
      path + kSavingMark + std::to_string(GetCurrentProcessId()) + "-" +
      std::to_string(temporary_count++);
  const std::wstring wide_temporary = LongPath(temporary);
  // CREATE_NEW fails rather than overwrite when a file of that name already exists, such as one
  // left by an earlier process with the same pid.
  HANDLE file = CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  bool ok = WriteAndFlush(file, data);
  // The error is taken before CloseHandle can change it, and set again after DeleteFileW, so the
  // caller sees the write's or the move's own cause.
  DWORD error = GetLastError();
  CloseHandle(file);
  if (ok) {
    ok = MoveFileExW(wide_temporary.c_str(), LongPath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    error = GetLastError();
  }
  if (!ok) {
    // The temporary is removed on any failure, so only a crash leaves one behind for
    // InterruptedSavesOf.
    DeleteFileW(wide_temporary.c_str());
    SetLastError(error);
  }
  return ok;
}

std::vector<std::string> InterruptedSavesOf(const std::string& path) {
  std::vector<std::string> found;
  const size_t cut = path.find_last_of("\\/");
  // For "C:\d\a.txt" the folder is "C:\d" and the prefix "a.txt.saving-"; a path with no slash is
  // looked for in ".".
  const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut);
  const std::string prefix =
      path.substr(cut == std::string::npos ? 0 : cut + 1) + kSavingMark;
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileExW(LongPath(path + kSavingMark + "*").c_str(),
                                    FindExInfoBasic, &entry,
                                    FindExSearchNameMatch, nullptr, 0);
  // A search that fails, including one that matches nothing, gives the empty list.
  if (listing == INVALID_HANDLE_VALUE)
    return found;
  do {
    // The pattern also matches short (8.3) names: the long name decides.
    const std::string name = Narrow(entry.cFileName);
    // Folders and reparse points are skipped even when they are named like a temporary.
    const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((entry.dwFileAttributes & not_plain) == 0 &&
        name.compare(0, prefix.size(), prefix) == 0 &&
        IsSaveNumber(name.substr(prefix.size())))
      found.push_back(folder + "\\" + name);
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  return found;
}

bool CreateFolders(const std::string& path) {
  const std::wstring wide = LongPath(path);
  // LongPath is empty only for an empty path.
  if (wide.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // Outermost missing folder first; the drive or the share itself is
  // never created.
  size_t start = 7;  // after "\\?\C:\"
  // For a share, start becomes the slash after the share name, or the end of the text when there
  // is none.
  if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    const size_t server_end = wide.find(L'\\', 8);
    start = server_end == std::wstring::npos
                ? wide.size()
                : std::min(wide.find(L'\\', server_end + 1), wide.size());
  }
  // Each pass creates one more level, "\\?\C:\a" and then "\\?\C:\a\b". A level that is already
  // there is passed over. The last pass, with no slash left, creates the whole path.
  for (size_t at = wide.find(L'\\', start); start < wide.size();
       at = wide.find(L'\\', at + 1)) {
    const std::wstring folder =
        at == std::wstring::npos ? wide : wide.substr(0, at);
    if (!CreateDirectoryW(folder.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
    if (at == std::wstring::npos)
      break;
  }
  // This also catches the whole path existing as a file, which CreateDirectoryW reports only as
  // already existing.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  return true;
}

}  // namespace platform
