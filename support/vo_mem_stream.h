// A growable byte buffer with a read position, used to keep small records
// (the saved queries) in files. A stream saved to a file is:
//   18 bytes  00 00 "{VoMemStream}" 00 00 00
//    1 byte   1 when the payload is enciphered, else 0
//    4 bytes  payload length, little-endian, at most kMaxStreamFileLength
//   the payload
// Enciphering pads the payload with zero bytes to whole 8-byte blocks and
// ciphers each block with a BlowfishKey; while enciphered, reads and writes
// are refused.
//
// The capacity is always a multiple of 8 and at least 1024; buffers of
// exactly 1024 or 2048 bytes come from the process-wide StreamBufferPools.
// A stream owns its buffer. Streams, like the pools they draw on, may be
// used by one thread at a time only. Operations answer by their result and
// report nothing; none throws.
#ifndef SUPPORT_VO_MEM_STREAM_H_
#define SUPPORT_VO_MEM_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/blowfish_key.h"

inline constexpr uint32_t kMaxStreamFileLength = 0x2000000;  // 32 MiB

class VoMemStream {
 public:
  // Takes a block of the 1024 pool; capacity 0 when none could be had.
  VoMemStream();
  // Gives the buffer back to where it came from.
  virtual ~VoMemStream();
  VoMemStream(const VoMemStream&) = delete;
  VoMemStream& operator=(const VoMemStream&) = delete;

  // Appends `count` bytes, growing the buffer as needed. Returns `count`, or
  // 0 when enciphered, without a buffer, when the buffer cannot grow, or
  // for a null source.
  uint32_t Write(uint32_t count, const void* source);
  // Copies up to `count` bytes from the read position on and advances it.
  // Returns the number copied; 0 when enciphered.
  uint32_t Read(uint32_t count, void* destination);

  // Writes the text's bytes and one zero byte. False when enciphered, for a
  // null text, or when a byte could not be written.
  bool WriteString(const char* text);
  // Replaces `text` with the bytes up to the next zero byte or line feed,
  // dropping carriage returns; the end of the data ends it too. Returns the
  // number of bytes stored. While enciphered, returns 0 and leaves `text`.
  uint32_t ReadString(std::string& text);

  // Forgets the contents; the buffer stays.
  void Reset();

  // Writes the stream file, creating it replaceable by every local user
  // when it is new. False when it cannot be opened or any byte cannot be
  // written (a partial file may then remain).
  bool SaveToFile(const std::string& path);
  // Reads a stream file through FileLookup. False, leaving the stream as it
  // was, when there is no such file or its header differs; false, leaving
  // the stream empty, when the stated length is above kMaxStreamFileLength
  // or the file ends before the payload does. On success the position is 0.
  bool LoadFromFile(const std::string& path);
  // The same over a stream file's content already in memory.
  bool LoadFromBytes(const uint8_t* data, size_t size);

  // Pads to whole blocks and enciphers. False, changing nothing, when
  // already enciphered, without a buffer, or empty.
  bool Encipher(const BlowfishKey& key);
  // Deciphers an enciphered payload of whole blocks; the padding stays.
  // False, changing nothing, otherwise.
  bool Decipher(const BlowfishKey& key);

  uint32_t Capacity() const { return capacity_; }
  uint32_t Length() const { return length_; }
  uint32_t Position() const { return position_; }
  bool IsEnciphered() const { return enciphered_; }
  // The buffer (null without one); valid until the stream grows or dies.
  const uint8_t* Data() const { return buffer_; }

  // The capacity a request of `size` bytes gets: 1024, 2048, or the next
  // multiple of 8; 0 when that does not fit in 32 bits.
  static uint32_t CapacityFor(uint64_t size);

 private:
  // Replaces the buffer by one of CapacityFor(size) bytes keeping the first
  // `keep` bytes. False, changing nothing, when none could be had.
  bool Reallocate(uint64_t size, uint32_t keep);
  void MakeEmpty();

  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  uint32_t position_ = 0;
  uint8_t* buffer_ = nullptr;
  bool enciphered_ = false;
};

#endif  // SUPPORT_VO_MEM_STREAM_H_
