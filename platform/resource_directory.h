// The resource directory that tools/rc generates and links into a program.
// Generated sources include this header and define kInstallerResources; a
// program built without one still links (the platform declares the symbol
// weak) and finds no resource. The directory is read-only data: any thread
// may walk it.
#ifndef PLATFORM_RESOURCE_DIRECTORY_H_
#define PLATFORM_RESOURCE_DIRECTORY_H_

#include <cstddef>
#include <cstdint>

namespace platform {

struct ResourceDirectoryEntry {
  uint16_t type;          // numeric type, 0 when type_name is set
  const char* type_name;  // named (user) type such as "PNG", or nullptr
  uint32_t id;
  uint16_t language;
  const uint8_t* data;
  size_t size;
};

struct ResourceDirectory {
  const ResourceDirectoryEntry* entries;
  size_t count;
};

}  // namespace platform

extern "C" const platform::ResourceDirectory kInstallerResources;

#endif  // PLATFORM_RESOURCE_DIRECTORY_H_
