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

// A path as /proc shows it, less the mark of a file that was replaced
// since: "<path> (deleted)".
std::string WithoutDeletedMark(std::string path) {
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

// A folder held open is no file of the version: a file manager showing
// it, or a shell's listing, loses nothing when the folder is replaced.
bool HasOpenFileBelow(const std::string& process, const std::string& folder) {
  const std::string fds = process + "/fd";
  DIR* listing = opendir(fds.c_str());
  if (listing == nullptr)
    return false;
  bool found = false;
  while (dirent* entry = readdir(listing)) {
    if (!IsNumber(entry->d_name))
      continue;
    const std::string link = fds + "/" + entry->d_name;
    struct stat target {};
    if (IsBelow(WithoutDeletedMark(LinkTarget(link)), folder) &&
        (stat(link.c_str(), &target) != 0 || !S_ISDIR(target.st_mode))) {
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

// Libraries and other files mapped into the process: a program started
// elsewhere that loaded a library of the folder runs the folder's code.
bool MapsFileBelow(const std::string& process, const std::string& folder) {
  std::ifstream maps(process + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // "address perms offset device inode path": only the path has a '/'.
    const size_t slash = line.find('/');
    if (slash != std::string::npos &&
        IsBelow(WithoutDeletedMark(line.substr(slash)), folder))
      return true;
  }
  return false;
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
    const std::string exe = WithoutDeletedMark(LinkTarget(process + "/exe"));
    if (IsBelow(exe, folder) || HasOpenFileBelow(process, folder) ||
        MapsFileBelow(process, folder))
      found.push_back(RunningProgram{pid, ProgramName(process, exe), exe});
  }
  closedir(proc);
  return found;
}

}  // namespace platform
