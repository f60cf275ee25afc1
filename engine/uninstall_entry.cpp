/*
 * Writes the per-user uninstall entry. It creates the key, builds every value in memory and hands
 * them all to the registry in one SetValues call. It then logs each value whose error code is
 * nonzero and closes the key. The answer is SetValues' own result; the per-value codes only feed
 * the log.
 */
#include "engine/uninstall_entry.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <cstdlib>
#include <vector>

#include "platform/system_error.h"
#include "support/basic_logger.h"
#include "support/system_error_text.h"
#include "support/text_utils.h"

std::string InstallDateText() {
  // The local day, not UTC, so the date matches the user's calendar.
  boost::gregorian::date today = boost::gregorian::day_clock::local_day();
  // Zero-padded, so month 3 and day 5 give "0305" after the four-digit year.
  return FormatText("%04d%02d%02d", static_cast<int>(today.year()),
                    static_cast<int>(today.month()),
                    static_cast<int>(today.day()));
}

bool RegisterUninstallEntry(const UninstallEntry& entry,
                            platform::Registry& registry) {
  // key_path points into entry.keyPath, which outlives every use below.
  const char* key_path = entry.keyPath.c_str();
  LogMessage("Creating registry key \"%s\"...", key_path);
  platform::RegistryKey key;
  if (!registry.CreateUserKey(entry.keyPath, &key)) {
    LogError("Could not create or open registry key \"%s\"\n", key_path);
    return false;
  }
  LogMessage("Created registry key \"%s\"", key_path);
  // EstimatedSize and Size share this value, in kilobytes.
  auto size = static_cast<uint32_t>(entry.estimatedSizeKB);
  using platform::RegistryValue;
  // The loop below pairs errors[i] with values[i], so this order fixes which name each code is
  // logged under. atoi takes the leading number of each version part and gives 0 when there is
  // none; for example, "7b" gives 7.
  const std::vector<RegistryValue> values = {
      RegistryValue::String("DisplayName", entry.uninstallName),
      RegistryValue::String("UninstallString", entry.uninstallerPath),
      RegistryValue::String("DisplayIcon", entry.appPath),
      RegistryValue::String("InstallLocation", entry.coreDir),
      RegistryValue::Dword("NoModify", 1),
      RegistryValue::Dword("NoRepair", 1),
      RegistryValue::String("Publisher", entry.publisher),
      RegistryValue::String("ProductName", entry.productName),
      RegistryValue::String("URLInfoAbout", entry.aboutUrl),
      RegistryValue::String("HelpLink", entry.supportUrl),
      RegistryValue::String("Contact", entry.contact),
      RegistryValue::String(
          "ProductVersion",
          FormatText("%s.%s.%s", entry.versionMajor.c_str(),
                     entry.versionMinor.c_str(), entry.versionBuild.c_str())),
      RegistryValue::Dword("VersionMajor", static_cast<uint32_t>(std::atoi(
                                               entry.versionMajor.c_str()))),
      RegistryValue::Dword("VersionMinor", static_cast<uint32_t>(std::atoi(
                                               entry.versionMinor.c_str()))),
      RegistryValue::String("InstallDate", InstallDateText()),
      RegistryValue::Dword("EstimatedSize", size),
      RegistryValue::Dword("Size", size),
  };
  // One write for the whole entry (a flush each would cost more than the
  // rest of the registration). Each value still stands alone: one that
  // cannot be written must not keep the others from the entry, but the
  // answer says that the entry is not whole.
  std::vector<int> errors;
  const bool ok = registry.SetValues(key, values, &errors);
  // Bounded by both sizes, so an error list shorter than the values is never read past its end.
  for (size_t i = 0; i < values.size() && i < errors.size(); ++i) {
    if (errors[i] == 0)
      continue;
    // The registry's own code for text it refused gets a plain reason in place of the system
    // message.
    const std::string reason = errors[i] == platform::NotPlainTextError()
                                   ? std::string(
                                         "not UTF-8 text without control "
                                         "characters")
                                   : SystemErrorText(errors[i]);
    LogError(
        "Installer::RegisterUninstall(): Could not write value \"%s\": "
        "%s",
        values[i].name.c_str(), reason.c_str());
  }
  // Closed before the result is checked, so the key is released on both outcomes.
  registry.CloseKey(&key);
  if (!ok)
    return false;
  LogMessage("Registry keys and values added successfully\n");
  return true;
}
