// One shortcut of the installation (start menu, desktop, uninstaller).
// Runs on the window thread; blocks on the file system; never throws.
#ifndef ENGINE_SHELL_LINK_FILE_H_
#define ENGINE_SHELL_LINK_FILE_H_

#include <string>

// Installer::CreateShellLink: saves a shortcut at `link_path` that starts
// `target` (on this platform a Desktop Entry; a ".lnk" name is saved as
// ".desktop"), replacing an existing one. A shortcut that cannot be saved,
// for example because its folder is missing, is skipped: only the debug
// trace says so, and the answer is false.
bool CreateShellLinkFile(const std::string& target,
                         const std::string& link_path);

#endif  // ENGINE_SHELL_LINK_FILE_H_
