// What the engine leaves on the system: extracted assets, the version file,
// shortcuts, the uninstall entry, and the launched application.
#include "engine/extract_asset_block.h"
#include "engine/installer.h"
#include "engine/shell_link_file.h"
#include "engine/uninstall_entry.h"
#include "engine/version_file.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/system_error_text.h"

bool Installer::ExtractAssets() {
  // ExtractAssetBlock logs the step's first line itself.
  std::string executable = executablePath;
  if (executable.empty()) {
    bool found = false;
    executable = ModulePath(&found);
    if (!found) {
      LogError("Archive corrupt");
      return false;
    }
  }
  return ExtractAssetBlock(executable, tempDir, uninstallerPath);
}

bool Installer::SaveVersion() {
  return SaveVersionFile(topicDir, latestVersion);
}

bool Installer::CreateLinks() {
  CreateShellLink(appPath, startMenuShortcutPath);
  CreateShellLink(appPath, desktopShortcutPath);
  CreateShellLink(uninstallerPath, uninstallerShortcutPath);
  return true;
}

void Installer::CreateShellLink(const std::string& target,
                                const std::string& link) {
  CreateShellLinkFile(target, link);
}

bool Installer::RegisterUninstall() {
  UninstallEntry entry;
  entry.keyPath = uninstallKeyPath;
  entry.uninstallName = settings.uninstallName;
  entry.uninstallerPath = uninstallerPath;
  entry.appPath = appPath;
  entry.coreDir = coreDir;
  entry.publisher = settings.publisher;
  entry.productName = settings.productName;
  entry.aboutUrl = settings.aboutUrl;
  entry.supportUrl = settings.supportUrl;
  entry.contact = settings.contact;
  entry.versionMajor = settings.versionMajor;
  entry.versionMinor = settings.versionMinor;
  entry.versionBuild = settings.versionBuild;
  entry.estimatedSizeKB = settings.estimatedSizeKB;
  return RegisterUninstallEntry(entry, *registry);
}

bool Installer::LaunchApp() {
  LogMessage("Launching app: %s", appPath.c_str());
  SetStatus("Launching app...");
  const int result = launcher->Open(appPath, installDir);
  if (result > 32) {
    LogMessage(" App launched successfully (code %i)", result);
    return true;
  }
  const std::string reason = SystemErrorText(result);
  LogError(" Could not launch app: %s\n", reason.c_str());
  ShowErrorBox("Error",
               "We're sorry, but we could not launch the application.  You "
               "may need to launch it manually from your start menu or "
               "desktop, or try installing again.\n\nMore info:\n%s\n",
               reason.c_str());
  return false;
}
