// The unkeyed state of the block cipher, shared by every BlowfishKey. The
// tables are constant data; reading them is safe from any thread.
#ifndef SUPPORT_BLOWFISH_TABLES_H_
#define SUPPORT_BLOWFISH_TABLES_H_

#include <cstddef>
#include <cstdint>

inline constexpr size_t kBlowfishSubkeys = 18;
inline constexpr size_t kBlowfishTables = 4;
inline constexpr size_t kBlowfishTableSize = 256;

extern const uint32_t kBlowfishInitialP[kBlowfishSubkeys];
extern const uint32_t kBlowfishInitialS[kBlowfishTables][kBlowfishTableSize];

#endif  // SUPPORT_BLOWFISH_TABLES_H_
