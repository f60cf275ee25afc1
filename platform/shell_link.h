// Shortcuts to programs. On Windows a shortcut is a shell link (.lnk)
// made with IShellLinkW, only its target set; the Desktop Entry calls below
// then answer the target itself, and DesktopEntryStarts looks for the
// target's UTF-16 text among a link file's bytes. On Linux a shortcut is a Desktop Entry
// file, so it shows in the desktop's menus and on the desktop: Type
// Application, Name from the shortcut's file name, Exec the target quoted
// as Desktop Entry files require, Icon naming an icon of the user's icon
// theme when one is given, Terminal false. Thread-safe; never throws.
#ifndef PLATFORM_SHELL_LINK_H_
#define PLATFORM_SHELL_LINK_H_

#include <string>

namespace platform {

// The file a shortcut named `link_path` is saved as: a ".lnk" ending
// becomes ".desktop"; a path without ".desktop" gets it appended, since
// the desktop reads no other files.
std::string ShellLinkFilePath(const std::string& link_path);

// The value of the Exec key that starts `target`: the path in double
// quotes ('"', '`', '$' and '\' take a backslash, '%' is doubled), then
// escaped as a string value (backslashes doubled; a line break, tab or
// carriage return as "\n", "\t", "\r", which entries of older versions
// may hold).
std::string DesktopEntryExec(const std::string& target);

// The Desktop Entry text of a shortcut called `name` that starts `target`;
// `icon` (an icon name of the theme, or empty for none) goes into Icon.
std::string DesktopEntryText(const std::string& target,
                             const std::string& name,
                             const std::string& icon = std::string());

// True when `entry_text`, the content of a desktop entry file, has in its
// "[Desktop Entry]" group an Exec key whose value is exactly
// DesktopEntryExec(target). This is how the uninstaller recognises the
// entries its installer wrote.
bool DesktopEntryStarts(const std::string& entry_text,
                        const std::string& target);

// Writes the shortcut atomically with mode 0755, replacing an existing one.
// The folder must exist: a missing one fails with ENOENT. A target, name
// (the file name) or icon that is not UTF-8 without control characters
// (platform/plain_text.h) fails with EINVAL and writes nothing: the desktop
// rejects such entries. False with the platform's last error set on every
// failure.
// The icon theme folder that shortcuts name their icons from, where the
// installer writes the product's icon ($XDG_DATA_HOME/icons, default
// ~/.local/share/icons); empty where a shortcut takes its icon from its
// target program (Windows) or no home is known.
std::string ShortcutIconFolder();

bool SaveShellLink(const std::string& target,
                   const std::string& link_path,
                   const std::string& icon = std::string());

}  // namespace platform

#endif  // PLATFORM_SHELL_LINK_H_
