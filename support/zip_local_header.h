// The local header that precedes every item's data in a zip archive, and
// the data descriptor that may follow the data: decoded in one place, so
// every reader (the directory reader, the stream, the layout check) reads
// them by the same rule.
//
// Pure functions over bytes the caller holds; nothing blocks or throws.
#ifndef SUPPORT_ZIP_LOCAL_HEADER_H_
#define SUPPORT_ZIP_LOCAL_HEADER_H_

#include <cstddef>
#include <cstdint>

#include "support/zip_source.h"

inline constexpr uint32_t kZipLocalSignature = 0x04034b50;
inline constexpr uint32_t kZipDescriptorSignature = 0x08074b50;
inline constexpr size_t kZipLocalHeaderSize = 30;
// The longest descriptor this reader knows (signature, CRC-32, two 32-bit
// sizes).
inline constexpr size_t kZipDescriptorMaxSize = 16;

inline constexpr uint16_t kZipFlagEncrypted = 0x1;
// The item's CRC-32 and sizes follow its data in a descriptor.
inline constexpr uint16_t kZipFlagDataDescriptor = 0x8;
// The flags that change how an item's bytes are read or where they end: a
// local header and its directory entry must agree on them.
inline constexpr uint16_t kZipFlagsThatMatter =
    kZipFlagEncrypted | kZipFlagDataDescriptor | 0x40 /* strong encryption */ |
    0x2000 /* masked local header */;

struct ZipLocalHeader {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;

  bool deferred() const { return (flags & kZipFlagDataDescriptor) != 0; }
  // Where the data starts, counted from the header's first byte.
  int64_t data_offset() const {
    return static_cast<int64_t>(kZipLocalHeaderSize) + name_length +
           extra_length;
  }
};

// Decodes the kZipLocalHeaderSize bytes at `bytes`; false when they do not
// start with the local header's signature.
bool DecodeZipLocalHeader(const unsigned char* bytes, ZipLocalHeader* header);

// True when the values a local header states agree with the item's real
// ones (from its directory entry): without a descriptor they must be
// equal; with one, the header may also leave each of them zero, as
// writers that do not know them yet do.
bool ZipLocalValuesAgree(const ZipLocalHeader& header,
                         uint32_t crc,
                         uint32_t compressed_size,
                         uint32_t uncompressed_size);

// The length of the data descriptor in the `available` bytes at `bytes`
// (16 with its signature, 12 without) when it states `crc` and both sizes;
// 0 when there is none that does.
size_t ZipDescriptorLength(const unsigned char* bytes,
                           size_t available,
                           uint32_t crc,
                           uint32_t compressed_size,
                           uint32_t uncompressed_size);

#endif  // SUPPORT_ZIP_LOCAL_HEADER_H_
