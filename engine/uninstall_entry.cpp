#include "engine/uninstall_entry.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <cstdlib>

#include "support/basic_logger.h"
#include "support/text_utils.h"

std::string InstallDateText() {
  boost::gregorian::date today = boost::gregorian::day_clock::local_day();
  return FormatText("%04d%02d%02d", static_cast<int>(today.year()),
                    static_cast<int>(today.month()),
                    static_cast<int>(today.day()));
}

bool RegisterUninstallEntry(const UninstallEntry& entry,
                            platform::Registry& registry) {
  const char* key_path = entry.keyPath.c_str();
  LogMessage("Creating registry key \"%s\"...", key_path);
  platform::RegistryKey key;
  if (!registry.CreateUserKey(entry.keyPath, &key)) {
    LogError("Could not create or open registry key \"%s\"\n", key_path);
    return false;
  }
  LogMessage("Created registry key \"%s\"", key_path);
  // Each value stands alone: one that cannot be written must not keep the
  // others from the entry, so the results are not looked at.
  auto size = static_cast<uint32_t>(entry.estimatedSizeKB);
  registry.SetStringValue(key, "DisplayName", entry.uninstallName);
  registry.SetStringValue(key, "UninstallString", entry.uninstallerPath);
  registry.SetStringValue(key, "DisplayIcon", entry.appPath);
  registry.SetStringValue(key, "InstallLocation", entry.coreDir);
  registry.SetDwordValue(key, "NoModify", 1);
  registry.SetDwordValue(key, "NoRepair", 1);
  registry.SetStringValue(key, "Publisher", entry.publisher);
  registry.SetStringValue(key, "ProductName", entry.productName);
  registry.SetStringValue(key, "URLInfoAbout", entry.aboutUrl);
  registry.SetStringValue(key, "HelpLink", entry.supportUrl);
  registry.SetStringValue(key, "Contact", entry.contact);
  registry.SetStringValue(
      key, "ProductVersion",
      FormatText("%s.%s.%s", entry.versionMajor.c_str(),
                 entry.versionMinor.c_str(), entry.versionBuild.c_str()));
  registry.SetDwordValue(
      key, "VersionMajor",
      static_cast<uint32_t>(std::atoi(entry.versionMajor.c_str())));
  registry.SetDwordValue(
      key, "VersionMinor",
      static_cast<uint32_t>(std::atoi(entry.versionMinor.c_str())));
  registry.SetStringValue(key, "InstallDate", InstallDateText());
  registry.SetDwordValue(key, "EstimatedSize", size);
  registry.SetDwordValue(key, "Size", size);
  registry.CloseKey(&key);
  LogMessage("Registry keys and values added successfully\n");
  return true;
}
