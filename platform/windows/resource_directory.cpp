// A Windows program carries its resources compiled in (tools/rc); the
// loader has read the whole file, so there is no block of its own to check.
#include <string>

#include "platform/resource_directory.h"
#include "platform/resources.h"

// Weak so that a program without a resource script links; its address is
// then null and every lookup fails.
extern "C" const platform::ResourceDirectory kInstallerResources
    __attribute__((weak));

namespace platform {

const ResourceDirectory& ProgramResourceDirectory() {
  static const ResourceDirectory kNone{nullptr, 0};
  return &kInstallerResources != nullptr ? kInstallerResources : kNone;
}

bool ProgramResourcesIntact(std::string* /*why*/) {
  return true;
}

}  // namespace platform
