// Feeds arbitrary bytes to the reader of a program's resource block. A
// first byte 0x01 makes the rest a stored payload behind a header with a
// correct hash, so the directory's own checks are reached rather than the
// hash's. Whatever is accepted must lie inside the block (the sanitizer
// sees every entry read), and written out again must read the same.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "platform/linux/resource_block.h"

namespace {

std::vector<uint8_t> WithGoodHash(const uint8_t* payload, size_t size) {
  std::vector<uint8_t> block = platform::EncodeResourceBlock({});
  block.resize(platform::kResourceBlockHeaderSize);
  for (size_t at : {12, 16, 20}) {
    const uint32_t value = at == 12 ? 0 : static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i)
      block[at + static_cast<size_t>(i)] =
          static_cast<uint8_t>(value >> (8 * i));
  }
  crypto_generichash(block.data() + 24, 32, payload, size, nullptr, 0);
  block.insert(block.end(), payload, payload + size);
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (sodium_init() < 0)
    return 0;
  std::vector<uint8_t> block(data, data + size);
  if (size > 0 && data[0] == 0x01)
    block = WithGoodHash(data + 1, size - 1);
  platform::ResourceBlock parsed;
  std::string why;
  if (!platform::ParseResourceBlock(block.data(), block.size(), &parsed,
                                    &why)) {
    Check(!why.empty());
    return 0;
  }
  std::vector<platform::ResourceBlockItem> items;
  for (const auto& entry : parsed.entries) {
    platform::ResourceBlockItem item;
    item.type = entry.type;
    item.type_name = entry.type_name != nullptr ? entry.type_name : "";
    item.id = entry.id;
    item.language = entry.language;
    item.data.assign(entry.data, entry.data + entry.size);
    items.push_back(std::move(item));
  }
  const std::vector<uint8_t> again = platform::EncodeResourceBlock(items);
  platform::ResourceBlock reparsed;
  Check(platform::ParseResourceBlock(again.data(), again.size(), &reparsed,
                                     &why));
  Check(reparsed.entries.size() == items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& entry = reparsed.entries[i];
    Check(entry.id == items[i].id && entry.size == items[i].data.size());
    Check(entry.size == 0 ||
          std::memcmp(entry.data, items[i].data.data(), entry.size) == 0);
  }
  return 0;
}
