// The configuration values the installer works with, converted once from
// the configuration table at start-up (InstallerBase::Init) and read-only
// afterwards. Plain data; no thread rules beyond that.
#ifndef ENGINE_INSTALLER_SETTINGS_H_
#define ENGINE_INSTALLER_SETTINGS_H_

#include <cstdint>
#include <string>

#include "engine/installer_config.h"

struct InstallerSettings {
  std::string userAgent;
  std::string inetHost;
  std::string topicName;
  std::string coreName;
  std::string appFilename;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t windowBG = 0;
  uint32_t windowBorder = 0;
  uint32_t emptyBG = 0;
  uint32_t emptyBorder = 0;
  uint32_t filledBG = 0;
  uint32_t filledBorder = 0;
  bool windowBackground = false;
  std::string supportLine;
  std::string titleText;
  std::string shortcutFolderName;
  std::string shortcutName;
  std::string uninstallerShortcutName;
  // The topic name again: it names the uninstall entry.
  std::string productName;
  std::string publisher;
  std::string uninstallName;
  // Kept as configured text; the registration converts where it needs to.
  std::string versionMajor;
  std::string versionMinor;
  std::string versionBuild;
  std::string aboutUrl;
  std::string supportUrl;
  std::string contact;
  // Configured in megabytes, kept in kilobytes.
  int32_t estimatedSizeKB = 0;
  int32_t progBarY = 0;
  ConfigRect statusRect;
  int32_t statusFontSize = 0;
  // The publisher's minisign public key as configured; empty when packages
  // are not verified.
  std::string publicKey;
  // The maker's folder in the data folder; without a Publisher of its own
  // the product's publisher is "<maker> Inc.".
  std::string makerName;
};

// Reads every value from the table, in the order of the fields; missing
// values become their defaults, empty texts or 0. Never fails.
InstallerSettings LoadSettings(const InstallerConfig& config);

#endif  // ENGINE_INSTALLER_SETTINGS_H_
