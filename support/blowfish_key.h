// A keyed state of the 64-bit block cipher that protects saved stream
// payloads. It follows the published Blowfish structure and tables but
// differs in three byte orders, which are part of our file format:
//   - the round function feeds the least significant byte of its input to
//     the first substitution table (the published cipher feeds the most
//     significant one);
//   - the two halves of a block are read and stored little-endian;
//   - key bytes enter each subkey word least significant byte first.
// Files written with another byte order cannot be read back, so none of this
// may change.
//
// A key is cheap to hold (about 4 KiB) but costly to set (521 block
// encipherments), so set it once per save or load. A BlowfishKey is a plain
// value: not shared between threads while being keyed; once keyed, the
// block operations only read it. Nothing here fails or throws.
#ifndef SUPPORT_BLOWFISH_KEY_H_
#define SUPPORT_BLOWFISH_KEY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/blowfish_tables.h"

// The key of the saved-query files. Changing it makes every file already
// saved unreadable.
inline constexpr const char* kSavedQueryKey = "Qx-T4MRD82KHWP5C";

class BlowfishKey {
 public:
  // Unkeyed: the published initial tables, as SetKey("") leaves them.
  BlowfishKey();

  // Resets the tables and mixes in at most the first 64 bytes of `key`. An
  // empty key leaves the initial tables.
  void SetKey(const std::string& key);

  // Transform `count / 8` whole 8-byte blocks of `buffer` in place, each on
  // its own (no chaining); a shorter remainder is left untouched.
  void EncipherBlocks(size_t count, uint8_t* buffer) const;
  void DecipherBlocks(size_t count, uint8_t* buffer) const;

  // One block given as its two halves; exposed for the tests.
  void Encipher(uint32_t& left, uint32_t& right) const;
  void Decipher(uint32_t& left, uint32_t& right) const;

 private:
  uint32_t Round(uint32_t x) const;
  void Reset();

  uint32_t p_[kBlowfishSubkeys];
  uint32_t s_[kBlowfishTables][kBlowfishTableSize];
};

#endif  // SUPPORT_BLOWFISH_KEY_H_
