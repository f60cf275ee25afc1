// Which running programs hold on to a folder: a program started from it,
// working in it, or with a file of it open. An update waits for them before
// it replaces the folder, since a program running from the old version
// keeps writing into a folder that is about to be set aside.
//
// Only the calling user's own processes are looked at (others are neither
// readable nor the user's application), and never the calling process.
// Thread-safe, never throws, blocks briefly on /proc.
#ifndef PLATFORM_RUNNING_PROGRAMS_H_
#define PLATFORM_RUNNING_PROGRAMS_H_

#include <string>
#include <vector>

namespace platform {

struct RunningProgram {
  int pid = 0;
  // The program's file name (its executable's, else the kernel's name).
  std::string name;
};

// The programs whose executable, current folder or an open file lies in
// `folder` or below it. A process that ends while it is looked at is left
// out.
std::vector<RunningProgram> ProgramsUsingFolder(const std::string& folder);

}  // namespace platform

#endif  // PLATFORM_RUNNING_PROGRAMS_H_
