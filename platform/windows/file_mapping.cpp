#include "platform/file_mapping.h"

#include "platform/windows/windows_api.h"

#include <algorithm>
#include <utility>

#include "platform/windows/wide_text.h"

namespace platform {

FileMapping::~FileMapping() {
  Close();
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      device_(other.device_),
      inode_(other.inode_) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

FileMapping FileMapping::OpenForReading(const std::string& path) {
  // Others may go on reading, writing or renaming it, as on Linux; the
  // file must only not shrink (see the header).
  HANDLE file = CreateFileW(
      LongPath(path).c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return FileMapping();
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular =
      GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      GetFileType(file) == FILE_TYPE_DISK;
  const uint64_t size =
      regular ? (static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                    info.nFileSizeLow
              : 0;
  HANDLE section = nullptr;
  if (size > 0)
    section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  else
    SetLastError(ERROR_INVALID_PARAMETER);
  DWORD error = GetLastError();
  CloseHandle(file);  // the mapping keeps the file
  void* address = nullptr;
  if (section != nullptr) {
    address = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    error = GetLastError();
    CloseHandle(section);  // the view keeps the section
  }
  if (address == nullptr) {
    SetLastError(error);
    return FileMapping();
  }
  FileMapping mapping;
  mapping.data_ = static_cast<const unsigned char*>(address);
  mapping.size_ = static_cast<size_t>(size);
  mapping.device_ = info.dwVolumeSerialNumber;
  mapping.inode_ =
      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return mapping;
}

void FileMapping::Release(size_t offset, size_t size) const {
  if (data_ == nullptr || offset >= size_)
    return;
  // Unlocking pages that are not locked takes them out of the process's
  // working set; their bytes stay readable from the file's cache.
  const size_t end = offset + std::min(size, size_ - offset);
  VirtualUnlock(const_cast<unsigned char*>(data_) + offset, end - offset);
}

void FileMapping::Close() {
  if (data_ != nullptr)
    UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
