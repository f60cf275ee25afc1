// Writes compiled resources as a C++ source for the program that carries
// them: either one that defines the program's resource directory
// (platform/resource_directory.h), or one that puts them, as a resource
// block (platform/linux/resource_block.h), into the program's own section
// that a tool may replace after the link.
#ifndef TOOLS_RC_RESOURCE_SOURCE_H_
#define TOOLS_RC_RESOURCE_SOURCE_H_

#include <string>
#include <vector>

#include "platform/linux/resource_block.h"
#include "tools/rc/rc_script.h"

namespace rc {

std::string ResourceSource(const CompiledScript& script);
std::string ResourceSectionSource(const CompiledScript& script);

// The resources as the block's writer takes them.
std::vector<platform::ResourceBlockItem> BlockItems(
    const CompiledScript& script);

}  // namespace rc

#endif  // TOOLS_RC_RESOURCE_SOURCE_H_
