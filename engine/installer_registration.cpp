// What the engine leaves on the system: extracted assets, the version file,
// the install manifest, icons, shortcuts, the uninstall entry, and the
// launched application.
#include <boost/filesystem/operations.hpp>

#include "engine/extract_asset_block.h"
#include "engine/icon_group.h"
#include "engine/install_manifest.h"
#include "engine/installer.h"
#include "engine/product_icon.h"
#include "engine/shell_link_file.h"
#include "engine/uninstall_entry.h"
#include "engine/version_file.h"
#include "platform/shell_link.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/system_error_text.h"

namespace {

// The manifest that registration adds its entries and icons to. Until the
// run sequence records the package's items at its commit
// (RecordPackageItems), an installation without a manifest is recorded here
// from what its core folder holds, which after a fresh install is exactly
// what the package wrote.
InstallManifest CurrentManifest(const std::string& path,
                                const std::string& core_dir) {
  InstallManifest manifest;
  std::string error;
  boost::system::error_code status_error;
  if (boost::filesystem::exists(
          boost::filesystem::symlink_status(path, status_error))) {
    if (InstallManifest::Load(path, &manifest, &error))
      return manifest;
    LogError("InstallManifest::Load(): %s; starting a new record",
             error.c_str());
  }
  return InstallManifest::Updated(
      manifest, InstallManifest::NamesBelow(core_dir), core_dir);
}

// The menu folder is made with the others at the start; without it the
// product cannot be found in the menu, which fails the step.
bool ReportMissingMenu(const std::string& link) {
  LogError("Installer::CreateLinks(): No menu folder for %s",
           platform::ShellLinkFilePath(link).c_str());
  return false;
}

}  // namespace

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
  const std::string manifest_path = InstallManifest::PathIn(topicDir);
  InstallManifest manifest = CurrentManifest(manifest_path, coreDir);
  // The icons first, so the entries can name them.
  const std::string icon_name =
      ProductIconName(FileNameOf(dataRoot), settings.productName);
  std::vector<std::string> icons;
  bool ok = WriteProductIcons(
      LoadIconImages(static_cast<uint32_t>(config.GetResourceId("Icon"))),
      UserIconsFolder(), icon_name, &icons);
  manifest.icons.insert(icons.begin(), icons.end());
  const std::string icon = icons.empty() ? std::string() : icon_name;
  struct Link {
    const std::string& target;
    const std::string& path;
    bool optional;  // a desktop without a Desktop folder gets none
  } links[] = {
      {appPath, startMenuShortcutPath, false},
      {appPath, desktopShortcutPath, true},
      {uninstallerPath, uninstallerShortcutPath, false},
  };
  for (const Link& link : links) {
    const ShellLinkResult result =
        CreateShellLinkFile(link.target, link.path, icon);
    if (result == ShellLinkResult::kSaved)
      manifest.desktopEntries.insert(platform::ShellLinkFilePath(link.path));
    else if (result == ShellLinkResult::kFolderMissing && !link.optional)
      ok = ReportMissingMenu(link.path);
    else if (result == ShellLinkResult::kFailed)
      ok = false;
  }
  // The record lies in the data folder, not with the entries: a failure
  // to save it is told as its own.
  if (!manifest.Save(manifest_path)) {
    NoteRegistrationFailure("the record of the installed files " +
                                manifest_path,
                            topicDir);
    return false;
  }
  return ok;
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
