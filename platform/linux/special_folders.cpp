/*
 * Resolves user folders under the XDG base-directory conventions, falling back to the home folder
 * taken from HOME or the password database. The desktop comes from the last XDG_DESKTOP_DIR line
 * of user-dirs.dirs in the config folder, or else from home/Desktop. Results have trailing slashes
 * removed, and an empty string means the folder could not be determined.
 */
#include "platform/special_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace platform {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty())
    return home;
  // A buffer of this size that is still too small, or a user without an entry, leaves the result
  // empty.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr)
    return found->pw_dir;
  return std::string();
}

std::string WithoutTrailingSeparators(std::string path) {
  // Keeps a lone "/": "/home/u//" becomes "/home/u", while "/" stays "/".
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// The base-directory rules: a variable counts only when it holds an absolute
// path; otherwise the default below the home folder applies.
std::string BaseFolder(const char* variable, const char* home_relative) {
  const std::string value = Environment(variable);
  if (!value.empty() && value[0] == '/')
    return WithoutTrailingSeparators(value);
  const std::string home = HomeFolder();
  if (home.empty())
    return std::string();
  return WithoutTrailingSeparators(home) + "/" + home_relative;
}

// One XDG_DESKTOP_DIR line: the value is quoted and either absolute or
// starts with $HOME.
std::string ParseDesktopLine(const std::string& line) {
  const std::string key = "XDG_DESKTOP_DIR=";
  // The key must be the first non-blank text, so a commented line such as "#XDG_DESKTOP_DIR=..."
  // gives nothing.
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
    return std::string();
  std::string value = line.substr(start + key.size());
  if (value.size() < 2 || value.front() != '"')
    return std::string();
  const size_t close = value.find('"', 1);
  if (close == std::string::npos)
    return std::string();
  // Text after the closing quote is ignored: XDG_DESKTOP_DIR="$HOME/Desk" with home /home/u gives
  // /home/u/Desk.
  value = value.substr(1, close - 1);
  const std::string home_token = "$HOME";
  if (value.compare(0, home_token.size(), home_token) == 0) {
    const std::string home = HomeFolder();
    if (home.empty())
      return std::string();
    value = WithoutTrailingSeparators(home) + value.substr(home_token.size());
  }
  if (value.empty() || value[0] != '/')
    return std::string();
  return WithoutTrailingSeparators(value);
}

std::string DesktopFolder() {
  const std::string config = BaseFolder("XDG_CONFIG_HOME", ".config");
  if (!config.empty()) {
    // A file that cannot be opened makes the first getline fail, so the home/Desktop fallback
    // applies.
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    std::string found;
    // The last assignment wins, as when the file is sourced by a shell.
    while (std::getline(in, line)) {
      std::string value = ParseDesktopLine(line);
      if (!value.empty())
        found = value;
    }
    if (!found.empty())
      return found;
  }
  const std::string home = HomeFolder();
  return home.empty() ? std::string()
                      : WithoutTrailingSeparators(home) + "/Desktop";
}

}  // namespace

const char kHomeShorthand[] = "~";

std::string GetSpecialFolder(SpecialFolder kind) {
  switch (kind) {
    // The common data folder and the start menu both resolve to the user's data home, by default
    // ~/.local/share.
    case SpecialFolder::kCommonAppData:
    case SpecialFolder::kStartMenu:
      return BaseFolder("XDG_DATA_HOME", ".local/share");
    case SpecialFolder::kDesktop:
      return DesktopFolder();
    case SpecialFolder::kProfile:
      return WithoutTrailingSeparators(HomeFolder());
  }
  // Reached only for a value outside the listed enumerators, and gives an empty path.
  return std::string();
}

}  // namespace platform
