/*
 * Converts each key of the configuration table into a typed field of InstallerSettings, leaving
 * parsing and defaults to the table's getters; only the size, the publisher and the product name
 * are worked out here.
 */
#include "engine/installer_settings.h"

InstallerSettings LoadSettings(const InstallerConfig& config) {
  InstallerSettings s;
  s.userAgent = config.GetString("UserAgent");
  s.inetHost = config.GetString("InetHost");
  s.topicName = config.GetString("TopicName");
  s.coreName = config.GetString("CoreName");
  s.appFilename = config.GetString("AppFilename");
  s.width = config.GetInt("Width");
  s.height = config.GetInt("Height");
  s.windowBG = config.GetColour("WindowBG");
  s.windowBorder = config.GetColour("WindowBorder");
  s.emptyBG = config.GetColour("EmptyBG");
  s.emptyBorder = config.GetColour("EmptyBorder");
  s.filledBG = config.GetColour("FilledBG");
  s.filledBorder = config.GetColour("FilledBorder");
  s.windowBackground = config.GetFlag("WindowBackground");
  s.supportLine = config.GetString("SupportLine");
  s.titleText = config.GetString("TitleText");
  s.shortcutFolderName = config.GetString("ShortcutFolderName");
  s.shortcutName = config.GetString("ShortcutName");
  s.uninstallerShortcutName = config.GetString("UninstallerShortcutName");
  s.publisher = config.GetString("Publisher");
  s.uninstallName = config.GetString("UninstallName");
  s.versionMajor = config.GetString("VersionMajor");
  s.versionMinor = config.GetString("VersionMinor");
  s.versionBuild = config.GetString("VersionBuild");
  s.aboutUrl = config.GetString("AboutURL");
  s.supportUrl = config.GetString("SupportURL");
  s.contact = config.GetString("Contact");
  // Scaled by 1024, so the default "350" becomes 358400.
  s.estimatedSizeKB = config.GetInt("EstimatedSize") * 1024;
  s.progBarY = config.GetInt("ProgBarY");
  s.statusRect = config.GetRect("StatusRect");
  s.statusFontSize = config.GetInt("StatusFontSize");
  s.publicKey = config.GetString("PublicKey");
  s.makerName = config.GetString("MakerName");
  // Runs after MakerName is read: unless Publisher has a resource value of its own, its table
  // default is replaced by the maker name plus " Inc.", so a product that sets only MakerName gets
  // a matching publisher.
  if (!config.IsSet("Publisher"))
    s.publisher = s.makerName + " Inc.";
  // productName has no key of its own; it always copies the topic name.
  s.productName = s.topicName;
  return s;
}
