// Removes one installation of a product: the three desktop entries, the
// version file, the core and temporary folders, then the uninstall registry
// key and the uninstaller itself, and finally the product's folders that
// this left empty.
//
// Safety rules, because an uninstaller that removes too much cannot be
// undone:
// - only the paths of the plan are touched; a path that passes through a
//   symbolic link below its base folder is left alone (the link could lead
//   anywhere), and a link in a removed folder is unlinked, never followed;
// - a desktop entry is removed only when it starts the product's
//   application or uninstaller (a file of the same name written by someone
//   else stays);
// - folders the product shares (the maker's folder, the menu folder) are
//   removed only when empty;
// - when anything could not be removed, the registry key and the
//   uninstaller stay, so the user can see the entry and run it again.
// Running it again after a complete removal finds nothing and changes
// nothing.
//
// Runs on the calling thread and blocks on the file system. Never throws:
// every failure is recorded in the outcome.
#ifndef UNINSTALLER_UNINSTALLER_H_
#define UNINSTALLER_UNINSTALLER_H_

#include <functional>
#include <string>
#include <vector>

#include "uninstaller/uninstall_plan.h"

struct UninstallOutcome {
  // Paths (and the registry key) that were removed, in order; folders that
  // were already empty are not listed.
  std::vector<std::string> removed;
  // "path: reason" for what was found but deliberately kept.
  std::vector<std::string> keptAlone;
  // "path: reason" for what should have gone but could not be removed.
  std::vector<std::string> failed;

  bool Complete() const { return failed.empty(); }
};

// Removes the per-user registry key `key_path` with its values and subkeys.
// Answers false on an error; a missing key counts as removed. `existed` is
// set to whether there was a key.
using RegistryKeyRemover =
    std::function<bool(const std::string& key_path, bool* existed)>;

class Uninstaller {
 public:
  Uninstaller(UninstallPlan plan, RegistryKeyRemover remove_key);

  UninstallOutcome Run();

 private:
  void RemoveDesktopEntry(const std::string& path,
                          const std::string& base,
                          const std::string& target);
  void RemoveFile(const std::string& path, const std::string& base);
  void RemoveTree(const std::string& path, const std::string& base);
  void RemoveRegistryKey();
  void RemoveIfEmpty(const std::string& path, const std::string& base);
  // False (and noted as kept) when `path` is not strictly below `base` or
  // reaches it through a symbolic link.
  bool IsSafe(const std::string& path, const std::string& base);

  UninstallPlan plan_;
  RegistryKeyRemover remove_key_;
  UninstallOutcome outcome_;
};

#endif  // UNINSTALLER_UNINSTALLER_H_
