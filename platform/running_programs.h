// Which running programs hold on to a folder: a program started from it
// (its executable, or a library it loaded, lies there) or one with a file
// of it open. An update waits for them before it replaces the folder,
// since a program running from the old version keeps writing into a
// folder that is about to be set aside.
//
// A program that only works in the folder (a shell whose current folder
// it is) or has one of its folders open does not count: it holds no file
// of the version, and nothing of it is lost when the folder is replaced.
//
// Only the calling user's own processes are looked at (others are neither
// readable nor the user's application), and never the calling process.
// Thread-safe, never throws, blocks briefly on the system's process tables.
#ifndef PLATFORM_RUNNING_PROGRAMS_H_
#define PLATFORM_RUNNING_PROGRAMS_H_

#include <string>
#include <vector>

namespace platform {

struct RunningProgram {
  int pid = 0;
  // The program's file name (its executable's, else the kernel's name).
  std::string name;
  // The path of its executable; empty when it cannot be read.
  std::string executable;
};

// The programs whose executable, a file they mapped or a file they have
// open lies in `folder` or below it. A process that ends while it is
// looked at is left out.
std::vector<RunningProgram> ProgramsUsingFolder(const std::string& folder);

}  // namespace platform

#endif  // PLATFORM_RUNNING_PROGRAMS_H_
