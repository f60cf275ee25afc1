// The per-user uninstall entry that lists the application among the
// installed programs.
// Runs on the window thread; blocks on the registry's files; never throws.
#ifndef ENGINE_UNINSTALL_ENTRY_H_
#define ENGINE_UNINSTALL_ENTRY_H_

#include <cstdint>
#include <string>

#include "platform/registry.h"

// What the entry records; the engine fills it from its settings and
// folders.
struct UninstallEntry {
  std::string keyPath;  // uninstallKeyBase followed by productName
  std::string uninstallName;
  std::string uninstallerPath;
  std::string appPath;
  std::string coreDir;
  std::string publisher;
  std::string productName;
  std::string aboutUrl;
  std::string supportUrl;
  std::string contact;
  std::string versionMajor;
  std::string versionMinor;
  std::string versionBuild;
  int32_t estimatedSizeKB = 0;
};

// Today's local date as "YYYYMMDD", the form of "InstallDate".
std::string InstallDateText();

// Installer::RegisterUninstall: creates or opens the key under
// HKEY_CURRENT_USER and writes its 17 values in their fixed order
// (DisplayName ... Size), logging before and after. A key that cannot be
// created (also a key path that is not UTF-8 without control characters)
// is reported and answers false with no value written. A value that
// cannot be written (a text that is not UTF-8 without control characters,
// a failed write) is reported by name and skipped, the rest are still
// written, and the answer is false: the entry is not whole.
bool RegisterUninstallEntry(const UninstallEntry& entry,
                            platform::Registry& registry);

#endif  // ENGINE_UNINSTALL_ENTRY_H_
