// Reading one string out of a string-table block as the resource directory
// stores it: 16 strings, each a 16-bit little-endian unit count followed by
// that many UTF-16 units. Pure functions; callable from any thread.
#ifndef ENGINE_STRING_TABLE_H_
#define ENGINE_STRING_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The block that holds string `id`, and the entry within it.
inline uint32_t StringBlockId(uint32_t id) {
  return id / 16 + 1;
}
inline uint32_t StringBlockEntry(uint32_t id) {
  return id % 16;
}

// The units of entry `entry` (0..15) of a block; nullopt when the block ends
// before the entry is complete. An entry of length 0 gives an empty text.
std::optional<std::u16string> StringTableEntry(const uint8_t* block,
                                               size_t size,
                                               uint32_t entry);

// UTF-16 to UTF-8 into a buffer sized for the result (up to three bytes per
// unit), so any text converts whole. nullopt for an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(const std::u16string& text);

#endif  // ENGINE_STRING_TABLE_H_
