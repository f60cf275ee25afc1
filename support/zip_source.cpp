/*
 * Reads an archive file at positions relative to a base offset, either straight from the file or
 * through two cached windows replaced least recently used first. ReadExact picks the path by size,
 * WindowFor finds or reloads a window, and ReadSome is the only call that reads the file. Failures
 * set the error flag, which only Close clears.
 */
#include "support/zip_source.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kWindowSize = 16384;
// Reads at least this large skip the cache: copying them twice buys nothing.
constexpr size_t kDirectReadSize = 8192;

}  // namespace

bool ZipSource::Open(const std::string& path) {
  Close();
  file_ = platform::FileHandle::OpenForReading(path);
  if (!file_.IsOpen())
    return false;
  seekable_ = file_.IsRegularFile();
  // A negative position is clamped to zero; a source that is not a regular file keeps base 0.
  base_offset_ = seekable_ ? std::max<int64_t>(file_.Position(), 0) : 0;
  return true;
}

void ZipSource::Close() {
  file_.Close();
  seekable_ = false;
  base_offset_ = 0;
  error_ = false;
  for (Window& window : windows_)
    window = Window();
  uses_ = 0;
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
    Window* window = WindowFor(position);
    if (window == nullptr)
      return false;
    // A read may straddle windows: at 16380, with a window of 16384 bytes from 0, 4 bytes come
    // from it and 6 from a new one at 16384.
    size_t offset = static_cast<size_t>(position - window->start);
    size_t n = std::min(size, window->bytes.size() - offset);
    std::memcpy(out, window->bytes.data() + offset, n);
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

ZipSource::Window* ZipSource::WindowFor(int64_t position) {
  Window* oldest = &windows_[0];
  for (Window& window : windows_) {
    if (position >= window.start &&
        position < window.start + static_cast<int64_t>(window.bytes.size())) {
      window.last_use = ++uses_;
      return &window;
    }
    if (window.last_use < oldest->last_use)
      oldest = &window;
  }
  // Unused windows have last_use 0 and are filled first; the new window starts at the requested
  // position.
  oldest->bytes.resize(kWindowSize);
  int64_t n = ReadSome(position, oldest->bytes.data(), oldest->bytes.size());
  if (n <= 0) {
    oldest->bytes.clear();
    error_ = true;
    return nullptr;
  }
  oldest->bytes.resize(static_cast<size_t>(n));
  oldest->start = position;
  oldest->last_use = ++uses_;
  return oldest;
}
