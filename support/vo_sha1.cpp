/*
 * Computes SHA-1 over a byte stream. Input buffers bytes in a 64-byte block and counts the message
 * length in bits, ProcessBlock folds each full block into the five chaining words, and Result pads
 * once and copies those words out. computed_ and corrupted_ gate the calls, so only Reset brings
 * back a state that takes input.
 */
#include "support/vo_sha1.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kBlockBytes = 64;
// The last 8 bytes of the final block hold the bit length, big-endian, high word first.
constexpr size_t kLengthOffset = 56;

// Called only with 1, 5 and 30, so neither shift reaches 32.
uint32_t RotateLeft(uint32_t word, int bits) {
  return (word << bits) | (word >> (32 - bits));
}

}  // namespace

VoSHA1::VoSHA1() {
  Reset();
}

VoSHA1::~VoSHA1() = default;

void VoSHA1::Reset() {
  hash_[0] = 0x67452301;
  hash_[1] = 0xEFCDAB89;
  hash_[2] = 0x98BADCFE;
  hash_[3] = 0x10325476;
  hash_[4] = 0xC3D2E1F0;
  length_low_ = 0;
  length_high_ = 0;
  std::memset(block_, 0, sizeof(block_));
  block_index_ = 0;
  computed_ = false;
  corrupted_ = false;
}

void VoSHA1::Input(const void* bytes, size_t count) {
  if (count == 0)
    return;
  // Bytes added after padding would land after a finished digest, so they are refused and the
  // state is marked corrupted instead.
  if (computed_ || corrupted_) {
    corrupted_ = true;
    return;
  }
  const auto* data = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count && !corrupted_; ++i)
    AddByte(data[i]);
}

void VoSHA1::Input(const char* text) {
  if (text)
    Input(text, std::strlen(text));
}

void VoSHA1::AddByte(uint8_t byte) {
  block_[block_index_++] = byte;
  length_low_ += 8;
  if (length_low_ == 0) {
    ++length_high_;
    if (length_high_ == 0)
      corrupted_ = true;
  }
  // ProcessBlock resets block_index_, so the index stays below 64 between calls.
  if (block_index_ == kBlockBytes)
    ProcessBlock();
}

void VoSHA1::ProcessBlock() {
  uint32_t w[80];
  for (size_t t = 0; t < 16; ++t) {
    w[t] = static_cast<uint32_t>(block_[t * 4]) << 24 |
           static_cast<uint32_t>(block_[t * 4 + 1]) << 16 |
           static_cast<uint32_t>(block_[t * 4 + 2]) << 8 |
           static_cast<uint32_t>(block_[t * 4 + 3]);
  }
  for (size_t t = 16; t < 80; ++t)
    w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = hash_[0], b = hash_[1], c = hash_[2], d = hash_[3], e = hash_[4];
  // Four rounds of 20 steps, each round with the mixing function and constant the standard gives
  // it.
  for (size_t t = 0; t < 80; ++t) {
    uint32_t f;
    uint32_t k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t temp = RotateLeft(a, 5) + f + e + w[t] + k;
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = temp;
  }
  hash_[0] += a;
  hash_[1] += b;
  hash_[2] += c;
  hash_[3] += d;
  hash_[4] += e;
  block_index_ = 0;
}

void VoSHA1::Pad() {
  block_[block_index_++] = 0x80;
  // The 0x80 marker must leave room for the 8 length bytes. With 55 bytes buffered the index
  // reaches 56 and one block suffices. With 56 it reaches 57, so the rest is zeroed and processed,
  // and the length goes into a fresh block zeroed up to offset 56.
  if (block_index_ > kLengthOffset) {
    std::memset(block_ + block_index_, 0, kBlockBytes - block_index_);
    block_index_ = kBlockBytes;
    ProcessBlock();
  }
  std::memset(block_ + block_index_, 0, kLengthOffset - block_index_);
  for (size_t i = 0; i < 4; ++i) {
    const size_t shift = 24 - 8 * i;
    block_[kLengthOffset + i] = static_cast<uint8_t>(length_high_ >> shift);
    block_[kLengthOffset + 4 + i] = static_cast<uint8_t>(length_low_ >> shift);
  }
  ProcessBlock();
}

bool VoSHA1::Result(uint32_t (&digest)[kDigestWords]) {
  if (corrupted_)
    return false;
  if (!computed_) {
    // Padding happens once, so later calls to Result or Text return the same words.
    Pad();
    computed_ = true;
  }
  std::memcpy(digest, hash_, sizeof(hash_));
  return true;
}

std::string VoSHA1::Text() {
  uint32_t digest[kDigestWords];
  if (!Result(digest))
    return std::string();
  char text[kDigestWords * 8 + 1];
  for (size_t i = 0; i < kDigestWords; ++i)
    std::snprintf(text + i * 8, 9, "%08x", static_cast<unsigned>(digest[i]));
  return std::string(text, kDigestWords * 8);
}
