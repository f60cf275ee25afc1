#include "platform/running_programs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

// The target of a /proc link; empty when it cannot be read (the process
// ended, or it is not ours).
std::string LinkTarget(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n <= 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

bool IsBelow(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() &&
                            path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

bool IsNumber(const char* text) {
  if (*text == '\0')
    return false;
  for (; *text != '\0'; ++text) {
    if (!std::isdigit(static_cast<unsigned char>(*text)))
      return false;
  }
  return true;
}

bool HasOpenFileBelow(const std::string& process, const std::string& folder) {
  const std::string fds = process + "/fd";
  DIR* listing = opendir(fds.c_str());
  if (listing == nullptr)
    return false;
  bool found = false;
  while (dirent* entry = readdir(listing)) {
    if (IsNumber(entry->d_name) &&
        IsBelow(LinkTarget(fds + "/" + entry->d_name), folder)) {
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

std::string ProgramName(const std::string& process, const std::string& exe) {
  const size_t slash = exe.rfind('/');
  if (!exe.empty() && slash != std::string::npos)
    return exe.substr(slash + 1);
  std::ifstream comm(process + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::vector<RunningProgram> ProgramsUsingFolder(const std::string& folder) {
  std::vector<RunningProgram> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr)
    return found;
  const uid_t user = getuid();
  const pid_t self = getpid();
  while (dirent* entry = readdir(proc)) {
    if (!IsNumber(entry->d_name))
      continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    struct stat owner {};
    const int pid = std::atoi(entry->d_name);
    if (pid == self || stat(process.c_str(), &owner) != 0 ||
        owner.st_uid != user)
      continue;
    // A running executable that was replaced reads "<path> (deleted)".
    std::string exe = LinkTarget(process + "/exe");
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    if (IsBelow(exe, folder) || IsBelow(LinkTarget(process + "/cwd"), folder) ||
        HasOpenFileBelow(process, folder))
      found.push_back(RunningProgram{pid, ProgramName(process, exe)});
  }
  closedir(proc);
  return found;
}

}  // namespace platform
