// The running process's command line as one text, the form the portable
// command-line parser reads. Callable from any thread; never throws.
#ifndef PLATFORM_COMMAND_LINE_H_
#define PLATFORM_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace platform {

// The arguments (program path first) joined by single spaces; an argument
// that is empty or holds white space is put in double quotes. Empty when the
// arguments cannot be read.
std::string ProcessCommandLine();

// The joining rule of ProcessCommandLine, for any argument list.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

}  // namespace platform

#endif  // PLATFORM_COMMAND_LINE_H_
