/*
 * Keeps a growable byte buffer with a read position, which can be saved to and loaded from a
 * headed file and enciphered in place. Buffers of 1024 and 2048 bytes come from shared pools, and
 * any other size comes from the heap. ObtainBuffer and GiveBack must be given the same capacity,
 * so that each buffer goes back where it came from. Write grows the buffer through Reallocate, and
 * LoadFromBytes replaces the contents. While enciphered_ is set, every reading and writing call
 * refuses.
 */
#include "support/vo_mem_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "support/file_lookup.h"
#include "support/file_paths.h"
#include "support/stream_buffer_pool.h"

namespace {

// The header's size fixes the layout: the mark byte is at offset 18, the length at 19 to 22, and
// the payload starts at 23.
constexpr uint8_t kHeader[18] = {0,   0,   '{', 'V', 'o', 'M', 'e', 'm', 'S',
                                 't', 'r', 'e', 'a', 'm', '}', 0,   0,   0};
constexpr size_t kMarkOffset = sizeof(kHeader);
constexpr size_t kLengthOffset = kMarkOffset + 1;
constexpr size_t kPayloadOffset = kLengthOffset + 4;
constexpr uint32_t kSmallBlock = 1024;
constexpr uint32_t kLargeBlock = 2048;
constexpr uint32_t kCipherBlock = 8;

// Returns null when the heap allocation fails; callers treat that as no buffer.
uint8_t* ObtainBuffer(uint32_t capacity) {
  if (capacity == kSmallBlock)
    return StreamBufferPool::Pool1024().Allocate();
  if (capacity == kLargeBlock)
    return StreamBufferPool::Pool2048().Allocate();
  return new (std::nothrow) uint8_t[capacity];
}

void GiveBack(uint8_t* buffer, uint32_t capacity) {
  if (!buffer)
    return;
  if (capacity == kSmallBlock)
    StreamBufferPool::Pool1024().Release(buffer);
  else if (capacity == kLargeBlock)
    StreamBufferPool::Pool2048().Release(buffer);
  else
    delete[] buffer;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// For example, 1500 gives 2048, 3000 stays 3000, and 3001 rounds up to 3008. A result of 0 makes
// Reallocate refuse.
uint32_t VoMemStream::CapacityFor(uint64_t size) {
  if (size <= kSmallBlock)
    return kSmallBlock;
  if (size <= kLargeBlock)
    return kLargeBlock;
  const uint64_t rounded =
      (size + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
  return rounded > UINT32_MAX ? 0 : static_cast<uint32_t>(rounded);
}

VoMemStream::VoMemStream() {
  // If no block could be had, capacity_ stays 0, and Write then refuses everything.
  buffer_ = ObtainBuffer(kSmallBlock);
  if (buffer_)
    capacity_ = kSmallBlock;
}

VoMemStream::~VoMemStream() {
  GiveBack(buffer_, capacity_);
  buffer_ = nullptr;
  capacity_ = 0;
}

bool VoMemStream::Reallocate(uint64_t size, uint32_t keep) {
  const uint32_t capacity = CapacityFor(size);
  // The new buffer is obtained before the old one is released, so a failure leaves the stream
  // intact.
  uint8_t* buffer = capacity ? ObtainBuffer(capacity) : nullptr;
  if (!buffer)
    return false;
  if (keep)
    std::memcpy(buffer, buffer_, keep);
  GiveBack(buffer_, capacity_);
  buffer_ = buffer;
  capacity_ = capacity;
  return true;
}

uint32_t VoMemStream::Write(uint32_t count, const void* source) {
  if (enciphered_ || capacity_ == 0 || count == 0 || !source)
    return 0;
  // This cannot underflow because length_ never exceeds capacity_. With capacity 1024 and length
  // 1000, a count of 100 asks for 2048, while a count of 5000 asks for exactly 6000.
  if (capacity_ - length_ < count) {
    // Doubling keeps byte-by-byte appending at amortised constant cost.
    uint64_t wanted = uint64_t{capacity_} * 2;
    if (wanted - length_ < count)
      wanted = uint64_t{length_} + count;
    if (!Reallocate(wanted, length_))
      return 0;
  }
  std::memcpy(buffer_ + length_, source, count);
  length_ += count;
  return count;
}

uint32_t VoMemStream::Read(uint32_t count, void* destination) {
  if (enciphered_ || !destination)
    return 0;
  // Only what lies between the position and the length is copied, so a read at the end returns 0.
  const uint32_t available = std::min(count, length_ - position_);
  if (available)
    std::memcpy(destination, buffer_ + position_, available);
  position_ += available;
  return available;
}

bool VoMemStream::WriteString(const char* text) {
  if (enciphered_ || !text)
    return false;
  bool written = true;
  // The terminating zero is written too; a failed byte does not stop the loop but makes the result
  // false.
  for (const char* c = text;; ++c) {
    written = Write(1, c) == 1 && written;
    if (*c == '\0')
      return written;
  }
}

uint32_t VoMemStream::ReadString(std::string& text) {
  if (enciphered_)
    return 0;
  text.clear();
  // The terminator is consumed, so "a\r\nb" reads as "a" and then "b".
  while (position_ < length_) {
    const char c = static_cast<char>(buffer_[position_++]);
    if (c == '\0' || c == '\n')
      break;
    if (c != '\r')
      text.push_back(c);
  }
  return static_cast<uint32_t>(text.size());
}

void VoMemStream::Reset() {
  length_ = 0;
  position_ = 0;
}

bool VoMemStream::SaveToFile(const std::string& path) {
  CreateSecuredFile(path);  // keeps the security of an existing file
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file)
    return false;
  uint8_t prefix[kPayloadOffset];
  std::memcpy(prefix, kHeader, sizeof(kHeader));
  prefix[kMarkOffset] = enciphered_ ? 1 : 0;
  // The length is stored little-endian: 300 becomes 2C 01 00 00.
  for (size_t i = 0; i < 4; ++i)
    prefix[kLengthOffset + i] = static_cast<uint8_t>(length_ >> (8 * i));
  bool written =
      std::fwrite(prefix, 1, sizeof(prefix), file.get()) == sizeof(prefix);
  if (written && length_)
    written = std::fwrite(buffer_, 1, length_, file.get()) == length_;
  // A full disk often shows only when the buffered bytes are flushed.
  return std::fclose(file.release()) == 0 && written;
}

bool VoMemStream::LoadFromFile(const std::string& path) {
  std::shared_ptr<VoBaseFile> view = FileLookup::OpenFile(path);
  if (!view)
    return false;
  return LoadFromBytes(view->Data(), view->Size());
}

void VoMemStream::MakeEmpty() {
  length_ = 0;
  position_ = 0;
  enciphered_ = false;
}

bool VoMemStream::LoadFromBytes(const uint8_t* data, size_t size) {
  // A header mismatch returns before MakeEmpty, leaving the stream unchanged.
  if (size < sizeof(kHeader) || std::memcmp(data, kHeader, sizeof(kHeader)))
    return false;
  MakeEmpty();
  if (size < kPayloadOffset)
    return false;
  uint32_t length = 0;
  for (size_t i = 0; i < 4; ++i)
    length |= static_cast<uint32_t>(data[kLengthOffset + i]) << (8 * i);
  // A file shorter than its stated payload is damaged: taking it would hand
  // out whatever the buffer held before.
  if (length > kMaxStreamFileLength || size - kPayloadOffset < length)
    return false;
  // Nothing is kept because the payload replaces the contents; a large enough buffer is reused.
  if (capacity_ < length && !Reallocate(length, 0))
    return false;
  if (length)
    std::memcpy(buffer_, data + kPayloadOffset, length);
  length_ = length;
  // Any nonzero mark byte counts as enciphered.
  enciphered_ = data[kMarkOffset] != 0;
  return true;
}

bool VoMemStream::Encipher(const BlowfishKey& key) {
  if (enciphered_ || !buffer_ || length_ == 0)
    return false;
  // The capacity is a multiple of 8 not below the length, so the padding
  // always fits.
  const uint32_t padded =
      (length_ + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
  std::memset(buffer_ + length_, 0, padded - length_);
  length_ = padded;
  key.EncipherBlocks(length_, buffer_);
  enciphered_ = true;
  return true;
}

bool VoMemStream::Decipher(const BlowfishKey& key) {
  // A length that is not a whole number of blocks, as a loaded file may have, is refused.
  if (!enciphered_ || !buffer_ || length_ == 0 || length_ % kCipherBlock)
    return false;
  key.DecipherBlocks(length_, buffer_);
  enciphered_ = false;
  return true;
}
