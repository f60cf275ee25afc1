// The folders an installation lands in. On Windows they are the shell's
// own (SHGetFolderPathW of the kind's CSIDL). On Linux they are the
// desktop's base folders: a per-user, unprivileged install.
//
// Callable from any thread; reads the environment and, for the desktop, the
// user's folder settings file on every call. Never throws.
#ifndef PLATFORM_SPECIAL_FOLDERS_H_
#define PLATFORM_SPECIAL_FOLDERS_H_

#include <string>

namespace platform {

// The numbers are the installer's historical folder kinds.
enum class SpecialFolder {
  // Application data shared by the installs of one user: $XDG_DATA_HOME,
  // default ~/.local/share.
  kCommonAppData = 1,
  // The folder that holds the programs menu (kProgramsMenuName below it):
  // $XDG_DATA_HOME as well, so menu entries land in "applications".
  kStartMenu = 4,
  // XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop.
  kDesktop = 5,
};

// The folder's path without a trailing separator; empty when it cannot be
// determined (no home folder known). The folder need not exist.
std::string GetSpecialFolder(SpecialFolder kind);

}  // namespace platform

#endif  // PLATFORM_SPECIAL_FOLDERS_H_
