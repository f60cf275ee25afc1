/*
 * Keys and runs the block cipher declared in blowfish_key.h. Reset copies the shared initial
 * tables into this key. SetKey folds the key bytes into the 18 subkeys, then enciphers a running
 * block that starts at zero, and each output pair replaces the next two subkey or table words in
 * order, so later encipherments already use the words replaced before them. The block functions
 * load each 8-byte block as two little-endian halves, run Encipher or Decipher on them and store
 * them back in place.
 */
#include "support/blowfish_key.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kMaxKeyBytes = 64;
constexpr size_t kBlockBytes = 8;

uint32_t LoadLittleEndian(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) |
         static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

void StoreLittleEndian(uint32_t word, uint8_t* bytes) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

BlowfishKey::BlowfishKey() {
  Reset();
}

void BlowfishKey::Reset() {
  std::memcpy(p_, kBlowfishInitialP, sizeof(p_));
  std::memcpy(s_, kBlowfishInitialS, sizeof(s_));
}

void BlowfishKey::SetKey(const std::string& key) {
  Reset();
  // Only the first 64 bytes of a longer key are used, and the early return for an empty key keeps
  // the modulo below from dividing by zero.
  const size_t length = std::min(key.size(), kMaxKeyBytes);
  if (length == 0)
    return;
  // j wraps around the key, so a 5-byte key "abcde" builds the first subkey word from a, b, c, d
  // and the second from e, a, b, c, each with its first byte in the low 8 bits.
  size_t j = 0;
  for (uint32_t& subkey : p_) {
    uint32_t word = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      word |= static_cast<uint32_t>(static_cast<uint8_t>(key[j])) << shift;
      j = (j + 1) % length;
    }
    subkey ^= word;
  }
  // left and right carry over from each encipherment to the next, first through the subkeys and
  // then through all four tables; they never restart at zero.
  uint32_t left = 0;
  uint32_t right = 0;
  for (size_t i = 0; i < kBlowfishSubkeys; i += 2) {
    Encipher(left, right);
    p_[i] = left;
    p_[i + 1] = right;
  }
  for (auto& table : s_) {
    for (size_t k = 0; k < kBlowfishTableSize; k += 2) {
      Encipher(left, right);
      table[k] = left;
      table[k + 1] = right;
    }
  }
}

uint32_t BlowfishKey::Round(uint32_t x) const {
  // Least significant byte first, unlike the published cipher.
  return ((s_[0][x & 0xFF] + s_[1][(x >> 8) & 0xFF]) ^
          s_[2][(x >> 16) & 0xFF]) +
         s_[3][x >> 24];
}

void BlowfishKey::Encipher(uint32_t& left, uint32_t& right) const {
  uint32_t l = left;
  uint32_t r = right;
  // Sixteen rounds use p_[0] to p_[15]. The swap after the loop undoes the last round's swap
  // before p_[16] and p_[17] are mixed in.
  for (size_t i = 0; i < 16; ++i) {
    l ^= p_[i];
    r ^= Round(l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= p_[16];
  l ^= p_[17];
  left = l;
  right = r;
}

void BlowfishKey::Decipher(uint32_t& left, uint32_t& right) const {
  uint32_t l = left;
  uint32_t r = right;
  // Uses the subkeys in reverse, p_[17] down to p_[2], then p_[1] and p_[0], so it exactly inverts
  // Encipher.
  for (size_t i = 17; i > 1; --i) {
    l ^= p_[i];
    r ^= Round(l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= p_[1];
  l ^= p_[0];
  left = l;
  right = r;
}

void BlowfishKey::EncipherBlocks(size_t count, uint8_t* buffer) const {
  // The offset + 8 <= count test stops before any tail shorter than a block: with count 20, the
  // blocks at 0 and 8 change and the last 4 bytes stay as they are.
  for (size_t offset = 0; offset + kBlockBytes <= count;
       offset += kBlockBytes) {
    uint8_t* block = buffer + offset;
    uint32_t left = LoadLittleEndian(block);
    uint32_t right = LoadLittleEndian(block + 4);
    Encipher(left, right);
    StoreLittleEndian(left, block);
    StoreLittleEndian(right, block + 4);
  }
}

void BlowfishKey::DecipherBlocks(size_t count, uint8_t* buffer) const {
  for (size_t offset = 0; offset + kBlockBytes <= count;
       offset += kBlockBytes) {
    uint8_t* block = buffer + offset;
    uint32_t left = LoadLittleEndian(block);
    uint32_t right = LoadLittleEndian(block + 4);
    Decipher(left, right);
    StoreLittleEndian(left, block);
    StoreLittleEndian(right, block + 4);
  }
}
