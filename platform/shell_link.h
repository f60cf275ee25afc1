// Shortcuts to programs. On this platform a shortcut is a Desktop Entry
// file, so it shows in the desktop's menus and on the desktop: Type
// Application, Name from the shortcut's file name, Exec the target quoted
// as Desktop Entry files require. Thread-safe; never throws.
#ifndef PLATFORM_SHELL_LINK_H_
#define PLATFORM_SHELL_LINK_H_

#include <string>

namespace platform {

// The file a shortcut named `link_path` is saved as: a ".lnk" ending
// becomes ".desktop"; a path without ".desktop" gets it appended, since
// the desktop reads no other files.
std::string ShellLinkFilePath(const std::string& link_path);

// The Desktop Entry text of a shortcut called `name` that starts `target`.
std::string DesktopEntryText(const std::string& target,
                             const std::string& name);

// Writes the shortcut atomically with mode 0755, replacing an existing one.
// The folder must exist. False with the platform's last error set when the
// file cannot be written.
bool SaveShellLink(const std::string& target, const std::string& link_path);

}  // namespace platform

#endif  // PLATFORM_SHELL_LINK_H_
