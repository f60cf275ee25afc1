/*
 * Finds the US-English string block that holds the id, takes the entry for the id from that block,
 * and converts it from UTF-16 to UTF-8.
 */
#include "engine/string_resource.h"

#include <optional>

#include "engine/string_table.h"
#include "platform/resources.h"

std::string LoadResourceString(int32_t id) {
  // Negative ids cannot name a resource and give an empty string.
  if (id < 0)
    return std::string();
  const uint32_t number = static_cast<uint32_t>(id);
  platform::ResourceData block;
  if (!platform::FindResource(platform::kResourceString, std::string(),
                              StringBlockId(number),
                              platform::kLanguageEnglishUS, &block))
    return std::string();
  std::optional<std::u16string> entry =
      StringTableEntry(block.data, block.size, StringBlockEntry(number));
  // A missing entry and an empty one both give "".
  if (!entry || entry->empty())
    return std::string();
  std::optional<std::string> text = Utf16ToUtf8(*entry);
  // Text that fails conversion also gives "".
  return text ? *text : std::string();
}
