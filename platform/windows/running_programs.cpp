#include "platform/running_programs.h"

namespace platform {

std::vector<RunningProgram> ProgramsUsingFolder(const std::string& /*folder*/) {
  // Not asked here yet (the Restart Manager will tell); until then a
  // program holding a file of the folder open shows as the sharing
  // violation the commit's renames meet, waited on and then named.
  return {};
}

}  // namespace platform
