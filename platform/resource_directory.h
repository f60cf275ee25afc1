// The directory of a program's resources that platform::FindResource
// walks. On Linux it is read from the resource block in the program's own
// file (platform/linux/resource_block.h); tools/rc can also compile a
// directory into a program as a source that defines kInstallerResources.
// The directory is read-only data: any thread may walk it.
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

// The running program's directory, made on the first call (thread-safe)
// and kept to the end of the process. Empty when the program carries no
// resources or they are damaged (ProgramResourcesIntact says why).
const ResourceDirectory& ProgramResourceDirectory();

}  // namespace platform

extern "C" const platform::ResourceDirectory kInstallerResources;

#endif  // PLATFORM_RESOURCE_DIRECTORY_H_
