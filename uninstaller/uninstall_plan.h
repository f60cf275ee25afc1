// The paths one installation of a product occupies: what the installer
// created and the folders it created them in. The uninstaller program fills
// it from the installer's own folder code, so both always agree on the
// names; tests fill it by hand.
//
// Plain data; no thread rules.
#ifndef UNINSTALLER_UNINSTALL_PLAN_H_
#define UNINSTALLER_UNINSTALL_PLAN_H_

#include <string>

struct UninstallPlan {
  // The maker's folder (it holds the shared install log) and, below it, the
  // product's folders.
  std::string dataRoot;
  std::string topicDir;
  std::string coresDir;
  std::string coreDir;
  std::string tempDir;
  std::string versionFilePath;
  // The record of what the installation put there (engine/
  // install_manifest.h); an installation made before manifests has none.
  std::string manifestPath;
  // The installed version's item index, kept for the next update.
  std::string keptIndexPath;
  std::string uninstallerPath;
  // The product's run lock (engine/run_lock_file.h): held while the
  // uninstaller works, so no installer changes what it removes.
  std::string runLockPath;
  // The log of the maker's programs' last run, in the maker's folder; it is
  // this product's once no other product of the maker is left there.
  std::string logFilePath;
  // The programs menu, the product's folder in it (the same path when the
  // product has no folder of its own) and its two entries.
  // The entries are the files as saved (see platform/shell_link.h).
  std::string programsMenuDir;
  std::string startMenuDir;
  std::string startMenuShortcutPath;
  std::string uninstallerShortcutPath;
  std::string desktopDir;
  std::string desktopShortcutPath;
  // The user's icon themes ($XDG_DATA_HOME/icons): icon files recorded in
  // the manifest are removed only below it.
  std::string iconsDir;
  // What the entries start: a desktop entry that names neither is not ours.
  std::string appPath;
  // The per-user registry key of the uninstall entry.
  std::string uninstallKeyPath;
  // The product's name as people know it, for the step lines.
  std::string productName;
};

#endif  // UNINSTALLER_UNINSTALL_PLAN_H_
