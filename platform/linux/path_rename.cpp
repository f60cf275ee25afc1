#include "platform/path_rename.h"

#include <cstdio>

namespace platform {

bool RenamePath(const std::string& from,
                const std::string& to,
                int /*wait_ms*/,
                std::string* in_use) {
  // An open file never keeps a name from changing here.
  if (in_use != nullptr)
    in_use->clear();
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace platform
