// One shortcut of the installation (start menu, desktop, uninstaller).
// Runs on the window thread; blocks on the file system; never throws.
#ifndef ENGINE_SHELL_LINK_FILE_H_
#define ENGINE_SHELL_LINK_FILE_H_

#include <string>

enum class ShellLinkResult {
  kSaved,
  // The folder it goes into does not exist; nothing written. For the
  // desktop this is normal (a desktop without a Desktop folder) and the
  // caller skips the shortcut; for the menu it is a failure.
  kFolderMissing,
  // Anything else: a target, name or icon that is not UTF-8 without
  // control characters, or a write that failed; nothing written.
  kFailed,
};

// Installer::CreateShellLink: saves a shortcut at `link_path` that starts
// `target` (on this platform a Desktop Entry; a ".lnk" name is saved as
// ".desktop"), naming the theme icon `icon` when not empty, replacing an
// existing one. A missing folder is logged as a skipped shortcut; any
// other failure is reported as an error with its reason.
ShellLinkResult CreateShellLinkFile(const std::string& target,
                                    const std::string& link_path,
                                    const std::string& icon = std::string());

#endif  // ENGINE_SHELL_LINK_FILE_H_
