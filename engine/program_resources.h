// The resources of the running program, as the installer reads them.
// Inline so that only the program itself (not every test) links the
// resource directory.
#ifndef ENGINE_PROGRAM_RESOURCES_H_
#define ENGINE_PROGRAM_RESOURCES_H_

#include "engine/image_resource.h"
#include "engine/installer_base.h"
#include "engine/string_resource.h"
#include "platform/resources.h"

inline InstallerResources ProgramResources() {
  return InstallerResources{&LoadResourceString, &LoadImageResource,
                            &platform::ProgramResourcesIntact};
}

#endif  // ENGINE_PROGRAM_RESOURCES_H_
