// Process-level facts of the running program: its own executable, its
// current folder and its environment. Every function may be called from any
// thread; none throws.
#ifndef PLATFORM_PROCESS_H_
#define PLATFORM_PROCESS_H_

#include <optional>
#include <string>

namespace platform {

// Full path of the running executable, or nullopt when the system cannot
// tell (errno is left set).
std::optional<std::string> ModuleFilePath();

// The process's current folder; empty when it cannot be read (errno set).
std::string CurrentDirectory();

// Changes the process-wide current folder. False on failure (errno set).
bool SetCurrentDirectory(const std::string& path);

// The value of an environment variable, nullopt when it is not set.
std::optional<std::string> GetEnvironmentVariable(const std::string& name);

}  // namespace platform

#endif  // PLATFORM_PROCESS_H_
