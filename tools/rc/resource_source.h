// Writes compiled resources as a C++ source that defines the program's
// resource directory (platform/resource_directory.h).
#ifndef TOOLS_RC_RESOURCE_SOURCE_H_
#define TOOLS_RC_RESOURCE_SOURCE_H_

#include <string>

#include "tools/rc/rc_script.h"

namespace rc {

std::string ResourceSource(const CompiledScript& script);

}  // namespace rc

#endif  // TOOLS_RC_RESOURCE_SOURCE_H_
