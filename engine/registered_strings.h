// The configuration strings that end up in files the desktop and the
// uninstall list read: the uninstall entry's values, the desktop entries'
// Name and Exec, and the folder and file names those contain. The registry
// and desktop-entry writers refuse control characters in them at install
// time; tools/rc refuses them when the product is built, so a product
// cannot ship with one. Texts that are only shown (window title, support
// line, the messages) may hold line breaks and are not listed.
//
// Header only, so the build tools can use it without the engine.
#ifndef ENGINE_REGISTERED_STRINGS_H_
#define ENGINE_REGISTERED_STRINGS_H_

#include <cstdint>

struct RegisteredString {
  uint32_t id;      // the string resource id
  const char* key;  // the configuration key (engine/installer_config.h)
};

inline constexpr RegisteredString kRegisteredStrings[] = {
    {1003, "TopicName"},    {1004, "CoreName"},
    {1005, "AppFilename"},  {1017, "ShortcutFolderName"},
    {1018, "ShortcutName"}, {1019, "UninstallerShortcutName"},
    {1020, "Publisher"},    {1021, "UninstallName"},
    {1022, "VersionMajor"}, {1023, "VersionMinor"},
    {1024, "VersionBuild"}, {1026, "AboutURL"},
    {1027, "SupportURL"},   {1028, "Contact"},
    {1038, "MakerName"},
};

// The entry of string `id`, or null when the string is not registered.
inline const RegisteredString* FindRegisteredString(uint32_t id) {
  for (const RegisteredString& string : kRegisteredStrings) {
    if (string.id == id)
      return &string;
  }
  return nullptr;
}

#endif  // ENGINE_REGISTERED_STRINGS_H_
