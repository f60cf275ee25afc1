#include "platform/folder_exchange.h"

#include "platform/windows/windows_api.h"

#include "platform/windows/wide_text.h"

namespace platform {

bool ExchangeFolders(const std::string& /*a*/, const std::string& /*b*/) {
  // Windows has no call that swaps two names in one step; the commit falls
  // back to two renames with its marker naming the step.
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool ExchangeUnsupported() {
  return true;
}

bool SyncFileSystemOf(const std::string& path) {
  // Flushing a whole volume needs administrator rights; what a commit
  // needs durable is each written file, flushed as it is closed
  // (FileHandle, SyncFileData) and renamed with MOVEFILE_WRITE_THROUGH.
  return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

long long FreeBytesOf(const std::string& path) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(LongPath(path).c_str(), &available, nullptr,
                           nullptr))
    return -1;
  return static_cast<long long>(available.QuadPart);
}

long long FreeInodesOf(const std::string& /*path*/) {
  // NTFS has no fixed count of files.
  return -1;
}

}  // namespace platform
