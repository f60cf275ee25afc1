// The block that holds a program's resources (string tables, bitmaps,
// icons, "PNG" pictures) in a section of its own executable, so that a
// publisher's tool can replace them without relinking (tools/publish
// `installer`), as Windows tools replace a program's resources.
//
//   offset  size  field
//        0     8  magic "RSRCBLK1"
//        8     4  format version, 1
//       12     4  flags: 1 = the payload is a zlib stream
//       16     4  stored payload size (the bytes after this header)
//       20     4  payload size once inflated
//       24    32  BLAKE2b-256 of the stored payload
//       56     8  zero
//       64        the stored payload
//
// The payload: the entry count (u32), then per entry 20 bytes — type (u16,
// 0 for a named type), language (u16), id (u32), the offset of the type's
// name (u32, a NUL-terminated word; 0 for a numeric type), the data's
// offset and size (u32 each) — then the names and the data. Offsets count
// from the payload's start; integers are little-endian.
//
// Parsing checks the hash before anything else, then that every entry lies
// inside the payload; a refusal names what was wrong. Pure functions; any
// thread; nothing throws.
#ifndef PLATFORM_LINUX_RESOURCE_BLOCK_H_
#define PLATFORM_LINUX_RESOURCE_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/resource_directory.h"

namespace platform {

// The section of the executable that carries the block.
inline constexpr char kResourceSectionName[] = ".installer_resources";
// A symbol that a program with the section defines beside it.
inline constexpr char kResourceSectionAnchor[] = "kInstallerResourceSection";
inline constexpr size_t kResourceBlockHeaderSize = 64;
// Far above any product's pictures; a header that claims more is damaged.
inline constexpr size_t kMaxResourcePayload = 64u << 20;

// One resource as the writer takes it.
struct ResourceBlockItem {
  uint16_t type = 0;      // numeric type, 0 for a named one
  std::string type_name;  // named type such as "PNG", empty for numeric
  uint32_t id = 0;
  uint16_t language = 0;
  std::vector<uint8_t> data;
};

// A parsed block: the inflated payload and the directory over it. The
// entries point into `payload`, so a ResourceBlock is not copied (moving
// keeps the pointers valid).
struct ResourceBlock {
  std::vector<uint8_t> payload;
  std::vector<ResourceDirectoryEntry> entries;
  ResourceBlock() = default;
  ResourceBlock(ResourceBlock&&) = default;
  ResourceBlock& operator=(ResourceBlock&&) = default;
  ResourceBlock(const ResourceBlock&) = delete;
  ResourceBlock& operator=(const ResourceBlock&) = delete;
};

// The block for `items`, its payload compressed.
std::vector<uint8_t> EncodeResourceBlock(
    const std::vector<ResourceBlockItem>& items);

// Reads the block of `size` bytes at `data`. False with the reason in
// `why` ("its hash does not match its content", "it is cut short", ...).
bool ParseResourceBlock(const uint8_t* data,
                        size_t size,
                        ResourceBlock* block,
                        std::string* why);

}  // namespace platform

#endif  // PLATFORM_LINUX_RESOURCE_BLOCK_H_
