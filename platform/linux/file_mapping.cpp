#include "platform/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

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
  // O_NONBLOCK keeps a FIFO at that name from blocking the open.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return FileMapping();
  struct stat st {};
  void* address = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    address = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                   MAP_SHARED, fd, 0);
  } else {
    errno = EINVAL;
  }
  int saved = errno;
  close(fd);  // the mapping keeps the file
  errno = saved;
  if (address == MAP_FAILED)
    return FileMapping();
  // Item data is read front to back: a larger read-ahead saves page faults.
  madvise(address, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
  FileMapping mapping;
  mapping.data_ = static_cast<const unsigned char*>(address);
  mapping.size_ = static_cast<size_t>(st.st_size);
  mapping.device_ = static_cast<uint64_t>(st.st_dev);
  mapping.inode_ = static_cast<uint64_t>(st.st_ino);
  return mapping;
}

void FileMapping::Release(size_t offset, size_t size) const {
  if (data_ == nullptr || offset >= size_)
    return;
  size_t end = offset + std::min(size, size_ - offset);
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t first = offset / page * page;
  if (end <= first)
    return;
  // On a read-only shared mapping this only drops this process's view of
  // the pages; the file's cached data is untouched.
  madvise(const_cast<unsigned char*>(data_) + first, end - first,
          MADV_DONTNEED);
}

void FileMapping::Close() {
  if (data_ != nullptr)
    munmap(const_cast<unsigned char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
