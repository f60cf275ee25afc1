/*
 * Packs a list of resources into a self-checking block and reads such a block back into a
 * directory over its payload. Encoding builds the payload with Payload, deflates it with Deflated,
 * then writes the header with a hash of the stored bytes. Parsing checks the magic, version,
 * stated size and hash, then the flags and the inflated-size cap. It then inflates or copies the
 * payload into the block, and ReadEntries builds entries that point into that payload, so they
 * hold only while `block->payload` is left unchanged.
 */
#include "platform/linux/resource_block.h"

#include <sodium.h>
#include <zlib.h>

#include <cstring>

namespace platform {
namespace {

constexpr char kMagic[8] = {'R', 'S', 'R', 'C', 'B', 'L', 'K', '1'};
constexpr uint32_t kFormatVersion = 1;
constexpr uint32_t kFlagZlib = 1;
constexpr size_t kHashSize = 32;
constexpr size_t kHashOffset = 24;
constexpr size_t kEntrySize = 20;

// Writes low byte first over bytes that already exist, so `out` must already reach at+bytes; for
// example 0x0102 with two bytes puts 0x02 at `at` and 0x01 after it.
void PutLe(std::vector<uint8_t>* out, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    (*out)[at + static_cast<size_t>(i)] =
        static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

uint16_t GetLe16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

std::vector<uint8_t> Payload(const std::vector<ResourceBlockItem>& items) {
  // The table is sized up front and names and data are appended after it, each offset being
  // out.size() just before its append. For one item "PNG" with 3 data bytes: the table ends at 24,
  // the name sits at 24 with its NUL at 27, and the data lies at 28 with size 3, for 31 bytes in
  // all.
  std::vector<uint8_t> out(4 + kEntrySize * items.size());
  PutLe(&out, 0, items.size(), 4);
  for (size_t i = 0; i < items.size(); ++i) {
    const ResourceBlockItem& item = items[i];
    const size_t entry = 4 + kEntrySize * i;
    PutLe(&out, entry, item.type, 2);
    PutLe(&out, entry + 2, item.language, 2);
    PutLe(&out, entry + 4, item.id, 4);
    // A numeric type keeps name offset 0 from the zero-filled table; no real name can start there,
    // since names follow the table.
    if (!item.type_name.empty()) {
      PutLe(&out, entry + 8, out.size(), 4);
      out.insert(out.end(), item.type_name.begin(), item.type_name.end());
      out.push_back(0);
    }
    PutLe(&out, entry + 12, out.size(), 4);
    PutLe(&out, entry + 16, item.data.size(), 4);
    out.insert(out.end(), item.data.begin(), item.data.end());
  }
  return out;
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& plain) {
  // compressBound is the worst case for the output; compress2 lowers `size` to the bytes it wrote,
  // and the resize trims to that.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()),
            Z_BEST_COMPRESSION);
  out.resize(size);
  return out;
}

void Hash(const uint8_t* data, size_t size, uint8_t out[kHashSize]) {
  // The library wants it before its first use (idempotent); hashing needs
  // nothing of what it may fail to set up (the random source).
  [[maybe_unused]] const int ready = sodium_init();
  // The digest goes straight into `out`; the encoder passes the header's hash field.
  crypto_generichash(out, kHashSize, data, size, nullptr, 0);
}

bool Refuse(std::string* why, const std::string& text) {
  if (why != nullptr)
    *why = text;
  return false;
}

// Each entry's name and data must lie inside the payload; a name must end
// there too, or a lookup would read past it.
bool ReadEntries(ResourceBlock* block, std::string* why) {
  const std::vector<uint8_t>& payload = block->payload;
  if (payload.size() < 4)
    return Refuse(why, "it holds no entry count");
  const uint32_t count = GetLe32(payload.data());
  // Dividing instead of multiplying keeps the test free of overflow: a 44-byte payload allows
  // (44-4)/20 = 2 entries.
  if (count > (payload.size() - 4) / kEntrySize)
    return Refuse(why, "its entry count is larger than the block");
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = payload.data() + 4 + kEntrySize * i;
    const uint32_t name = GetLe32(entry + 8);
    const uint32_t data = GetLe32(entry + 12);
    const uint32_t size = GetLe32(entry + 16);
    // Comparing against payload.size() - data, after bounding `data`, avoids the wrap that data +
    // size could cause.
    if (data > payload.size() || size > payload.size() - data)
      return Refuse(why, "an entry's data lies outside the block");
    const char* type_name = nullptr;
    if (name != 0) {
      // A NUL must occur before the payload ends, so the name can be read as a C string.
      if (name >= payload.size() ||
          std::memchr(payload.data() + name, 0, payload.size() - name) ==
              nullptr) {
        return Refuse(why, "an entry's type name lies outside the block");
      }
      type_name = reinterpret_cast<const char*>(payload.data() + name);
    }
    // The name and data pointers lead into block->payload; an empty resource gets a null data
    // pointer.
    block->entries.push_back(ResourceDirectoryEntry{
        GetLe16(entry), type_name, GetLe32(entry + 4), GetLe16(entry + 2),
        size == 0 ? nullptr : payload.data() + data, size});
  }
  return true;
}

bool Inflate(const uint8_t* stored,
             size_t stored_size,
             size_t inflated_size,
             std::vector<uint8_t>* out) {
  // The buffer is exactly the announced size: uncompress fails on a stream that needs more, and
  // the size test refuses one that yields less.
  out->resize(inflated_size);
  uLongf size = static_cast<uLongf>(inflated_size);
  return uncompress(out->data(), &size, stored,
                    static_cast<uLong>(stored_size)) == Z_OK &&
         size == inflated_size;
}

}  // namespace

std::vector<uint8_t> EncodeResourceBlock(
    const std::vector<ResourceBlockItem>& items) {
  const std::vector<uint8_t> plain = Payload(items);
  const std::vector<uint8_t> stored = Deflated(plain);
  std::vector<uint8_t> block(kResourceBlockHeaderSize);
  std::memcpy(block.data(), kMagic, sizeof kMagic);
  PutLe(&block, 8, kFormatVersion, 4);
  PutLe(&block, 12, kFlagZlib, 4);
  PutLe(&block, 16, stored.size(), 4);
  PutLe(&block, 20, plain.size(), 4);
  Hash(stored.data(), stored.size(), block.data() + kHashOffset);
  block.insert(block.end(), stored.begin(), stored.end());
  return block;
}

bool ParseResourceBlock(const uint8_t* data,
                        size_t size,
                        ResourceBlock* block,
                        std::string* why) {
  if (size < kResourceBlockHeaderSize ||
      std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    return Refuse(why, "it does not start as a resource block");
  }
  const uint32_t version = GetLe32(data + 8);
  if (version != kFormatVersion)
    return Refuse(why, "its format " + std::to_string(version) +
                           " is not the one this program reads");
  const uint32_t flags = GetLe32(data + 12);
  const size_t stored = GetLe32(data + 16);
  const size_t inflated = GetLe32(data + 20);
  // The stored size must equal exactly the bytes after the header, so trailing bytes are refused
  // too.
  if (stored != size - kResourceBlockHeaderSize)
    return Refuse(
        why, "it has " + std::to_string(size - kResourceBlockHeaderSize) +
                 " bytes where its header announces " + std::to_string(stored));
  uint8_t hash[kHashSize];
  // The hash covers the stored bytes, so damaged content is refused before zlib ever reads it.
  Hash(data + kResourceBlockHeaderSize, stored, hash);
  if (sodium_memcmp(hash, data + kHashOffset, kHashSize) != 0)
    return Refuse(why, "its hash does not match its content");
  // The cap bounds the allocation that Inflate makes from the header's claim.
  if ((flags & ~kFlagZlib) != 0 || inflated > kMaxResourcePayload)
    return Refuse(why, "its header is not one this program writes");
  const uint8_t* payload = data + kResourceBlockHeaderSize;
  // ReadEntries appends, so earlier entries are dropped first; the payload is replaced by the
  // resize or the assign.
  block->entries.clear();
  if ((flags & kFlagZlib) != 0) {
    if (!Inflate(payload, stored, inflated, &block->payload))
      return Refuse(why, "its compressed content does not inflate");
  } else {
    block->payload.assign(payload, payload + stored);
  }
  return ReadEntries(block, why);
}

}  // namespace platform
