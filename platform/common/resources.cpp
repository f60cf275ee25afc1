/*
 * Looks a resource up in the program's resource directory by type, id and language and hands back
 * its bytes. The first matching entry wins, and a language of 0 takes any. A null found only tests
 * that an entry exists.
 */
#include "platform/resources.h"

#include <cstring>

#include "platform/resource_directory.h"

namespace platform {

namespace {

bool TypeMatches(const ResourceDirectoryEntry& entry,
                 uint16_t type,
                 const std::string& type_name) {
  // A named type is matched by name alone, and its numeric type is ignored; a numeric type only
  // matches entries that have no name.
  if (!type_name.empty())
    return entry.type_name != nullptr &&
           std::strcmp(entry.type_name, type_name.c_str()) == 0;
  return entry.type_name == nullptr && entry.type == type;
}

}  // namespace

bool FindResource(uint16_t type,
                  const std::string& type_name,
                  uint32_t id,
                  uint16_t language,
                  ResourceData* found) {
  const ResourceDirectory* directory = &ProgramResourceDirectory();
  if (directory->entries == nullptr)
    return false;
  for (size_t i = 0; i < directory->count; ++i) {
    const ResourceDirectoryEntry& entry = directory->entries[i];
    if (entry.id != id || !TypeMatches(entry, type, type_name))
      continue;
    if (language != 0 && entry.language != language)
      continue;
    if (found != nullptr) {
      found->data = entry.data;
      found->size = entry.size;
    }
    return true;
  }
  return false;
}

}  // namespace platform
