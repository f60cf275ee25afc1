#include "support/zip_source.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kCacheSize = 65536;
// Reads at least this large skip the cache: copying them twice buys nothing.
constexpr size_t kDirectReadSize = 8192;

}  // namespace

bool ZipSource::Open(const std::string& path) {
  Close();
  file_ = platform::FileHandle::OpenForReading(path);
  if (!file_.IsOpen())
    return false;
  seekable_ = file_.IsRegularFile();
  base_offset_ = seekable_ ? std::max<int64_t>(file_.Position(), 0) : 0;
  return true;
}

void ZipSource::Close() {
  file_.Close();
  seekable_ = false;
  base_offset_ = 0;
  error_ = false;
  cache_.clear();
  cache_start_ = 0;
}

int64_t ZipSource::Size() const {
  return seekable_ ? file_.Size() : -1;
}

bool ZipSource::ReadExact(int64_t position, void* buffer, size_t size) {
  if (size >= kDirectReadSize) {
    if (ReadSome(position, buffer, size) == static_cast<int64_t>(size))
      return true;
    error_ = true;
    return false;
  }
  unsigned char* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    int64_t end = cache_start_ + static_cast<int64_t>(cache_.size());
    if (position < cache_start_ || position >= end) {
      if (!FillCache(position))
        return false;
      continue;
    }
    size_t offset = static_cast<size_t>(position - cache_start_);
    size_t n = std::min(size, cache_.size() - offset);
    std::memcpy(out, cache_.data() + offset, n);
    out += n;
    size -= n;
    position += static_cast<int64_t>(n);
  }
  return true;
}

int64_t ZipSource::ReadSome(int64_t position, void* buffer, size_t size) {
  if (!seekable_ || position < 0) {
    error_ = true;
    return -1;
  }
  int64_t n = file_.ReadAt(position + base_offset_, buffer, size);
  if (n < 0)
    error_ = true;
  return n;
}

bool ZipSource::FillCache(int64_t position) {
  cache_.resize(kCacheSize);
  int64_t n = ReadSome(position, cache_.data(), cache_.size());
  if (n <= 0) {
    cache_.clear();
    error_ = true;
    return false;
  }
  cache_.resize(static_cast<size_t>(n));
  cache_start_ = position;
  return true;
}
