#include "engine/uninstall_entry.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <cerrno>
#include <cstdlib>

#include "platform/system_error.h"
#include "support/basic_logger.h"
#include "support/system_error_text.h"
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
  // others from the entry, but the answer says that the entry is not whole.
  bool ok = true;
  auto check = [&](const char* name, bool written) {
    if (written)
      return;
    const int error = platform::LastErrorCode();
    const std::string reason = error == EINVAL
                                   ? std::string(
                                         "not UTF-8 text without control "
                                         "characters")
                                   : LastSystemErrorText();
    LogError(
        "Installer::RegisterUninstall(): Could not write value \"%s\": "
        "%s",
        name, reason.c_str());
    ok = false;
  };
  auto text = [&](const char* name, const std::string& value) {
    check(name, registry.SetStringValue(key, name, value));
  };
  auto number = [&](const char* name, uint32_t value) {
    check(name, registry.SetDwordValue(key, name, value));
  };
  auto size = static_cast<uint32_t>(entry.estimatedSizeKB);
  text("DisplayName", entry.uninstallName);
  text("UninstallString", entry.uninstallerPath);
  text("DisplayIcon", entry.appPath);
  text("InstallLocation", entry.coreDir);
  number("NoModify", 1);
  number("NoRepair", 1);
  text("Publisher", entry.publisher);
  text("ProductName", entry.productName);
  text("URLInfoAbout", entry.aboutUrl);
  text("HelpLink", entry.supportUrl);
  text("Contact", entry.contact);
  text("ProductVersion",
       FormatText("%s.%s.%s", entry.versionMajor.c_str(),
                  entry.versionMinor.c_str(), entry.versionBuild.c_str()));
  number("VersionMajor",
         static_cast<uint32_t>(std::atoi(entry.versionMajor.c_str())));
  number("VersionMinor",
         static_cast<uint32_t>(std::atoi(entry.versionMinor.c_str())));
  text("InstallDate", InstallDateText());
  number("EstimatedSize", size);
  number("Size", size);
  registry.CloseKey(&key);
  if (!ok)
    return false;
  LogMessage("Registry keys and values added successfully\n");
  return true;
}
