// Removes one installation of a product: its desktop entries, its icon
// files, the files, folders and links its packages put into the core
// folder, what an interrupted run left beside it (the staging and previous
// folders, the commit marker; engine/package_stage.h, and the temporary
// files of a save cut short, platform/saved_file.h), the version file,
// the temporary folder, then the uninstall registry key, the manifest and
// the uninstaller itself, the run lock's file, and finally the product's
// folders that this left empty and the maker's install log once no other
// product of the maker is left beside it.
//
// It works under the product's run lock (engine/run_lock_file.h), the one
// the installer takes: while an installation or update runs, nothing is
// touched, and no installer starts while it works. An update killed
// between its two renames (no live folder, the previous one beside it) is
// put back together first, as the next installer run would, so the user's
// files in it are found and kept.
//
// What belongs to the installation comes from its manifest
// (engine/install_manifest.h). Everything else in the core folder (files
// the user saved there, folders the user made) is kept and listed in the
// outcome. An installation made before manifests has none: then the whole
// core folder goes, as earlier versions did, and the program asks the user
// before (ReadRecord() tells which case it is). A manifest that cannot be
// read keeps everything and fails the run.
//
// Safety rules, because an uninstaller that removes too much cannot be
// undone:
// - only the paths of the plan and the manifest are touched; a path that
//   passes through a symbolic link below its base folder is left alone (the
//   link could lead anywhere), and a link is unlinked, never followed;
// - when the core folder itself is reached through a link (a `Cores`
//   folder that is a link, say), the program cannot be removed safely:
//   nothing at all is removed and the run fails; the same when its
//   manifest is damaged;
// - a desktop entry is removed only when its Exec line is the one the
//   installer writes for the product's application or uninstaller (the
//   same escaping, from platform/shell_link.h); with a manifest, only the
//   entries it lists;
// - folders the product shares (the maker's folder, the menu folder, the
//   icon theme's folders) are removed only when empty;
// - a folder of the product's own (the product's data folder and below)
//   that its owner may not write, such as one made read-only, is opened
//   to its owner for the removal and gets its mode back when it stays;
//   folders it shares are never changed;
// - when anything could not be removed, the registry key, the manifest and
//   the uninstaller stay, so the user can see the entry and run it again;
// - when the core folder stays with the user's files, an empty manifest
//   stays beside it, so that no later run takes it for an installation
//   made before manifests.
// Running it again after a complete removal finds nothing and changes
// nothing.
//
// Runs on the calling thread and blocks on the file system. Never throws:
// every failure is recorded in the outcome.
#ifndef UNINSTALLER_UNINSTALLER_H_
#define UNINSTALLER_UNINSTALLER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/install_manifest.h"
#include "platform/run_lock.h"
#include "uninstaller/uninstall_plan.h"

// Something found but kept on purpose, and why; the summary groups by
// `kind`.
struct KeptItem {
  enum class Kind {
    kSaved,         // in the core folder but not installed: the user's
    kReplaced,      // installed, then replaced by another kind of item
    kForeignEntry,  // a menu or desktop entry that starts something else
    kUnmadeEntry,   // an entry the installer did not make
    kOther,         // outside its folder, behind a link, not what was made
  };
  std::string path;
  std::string reason;
  Kind kind = Kind::kOther;
  // For kSaved: the core folder, which the names are relative to, and
  // whether this one is an (empty) folder.
  std::string folder;
  bool isFolder = false;

  std::string Text() const { return path + ": " + reason; }
};

struct UninstallOutcome {
  // Paths (and the registry key) that were removed, in order; folders that
  // were already empty are not listed.
  std::vector<std::string> removed;
  // What was found but deliberately kept: the user's own files, entries
  // that are not the product's; every one of them.
  std::vector<KeptItem> keptAlone;
  // "path: reason" for what should have gone but stayed.
  std::vector<std::string> failed;

  bool Complete() const { return failed.empty(); }
};

// Removes the per-user registry key `key_path` with its values and subkeys
// (and the parent keys that this leaves empty).
// Answers false on an error; a missing key counts as removed. `existed` is
// set to whether there was a key.
using RegistryKeyRemover =
    std::function<bool(const std::string& key_path, bool* existed)>;

// Told before each step, with a line such as "Removing program files...".
using UninstallProgress = std::function<void(const std::string& step)>;

class Uninstaller {
 public:
  enum class Record {
    kManifest,    // the manifest says what to remove
    kNoManifest,  // made before manifests: the whole core folder goes
    kDamaged,     // a manifest that cannot be read: the core folder stays
  };

  // Who may work on the installation now (Lock).
  enum class Access {
    kGranted,
    kInstalling,    // an installation or update of the product runs
    kUninstalling,  // another uninstaller of the product runs
    kUnavailable,   // the lock file cannot be made; `error` says why
  };

  Uninstaller(UninstallPlan plan, RegistryKeyRemover remove_key);

  // Takes the product's run lock for as long as this object lives (Run
  // lets it go with its file once the removal is done). Run takes it
  // itself when nobody has; without it, Run removes nothing. Without the
  // product's data folder there is nothing to lock: granted.
  Access Lock(std::string* error = nullptr);

  // Reads the manifest (again) and tells what Run will go by; `error` (may
  // be null) says what is wrong with a damaged one.
  Record ReadRecord(std::string* error = nullptr);
  // Whether the core folder holds anything; the program asks before a run
  // without manifest only then.
  bool HasCoreFolder() const;

  UninstallOutcome Run(const UninstallProgress& progress = {});

 private:
  void Step(const std::string& text) const;
  void ForgetManifest();
  bool PutBackInterruptedUpdate();
  void RemoveRunLeftovers();
  void RemoveInterruptedSaves();
  // The folder below which a desktop entry is the product's.
  std::string EntryBase(const std::string& path) const;
  void RemoveLogIfAlone();
  void RemoveEntries();
  void RemoveDesktopEntry(const std::string& path);
  void RemoveIcons();
  void RemoveCore();
  void RemoveRecordedItems();
  void NoteWhatStays(const std::string& folder);
  void Keep(const std::string& path,
            const std::string& reason,
            KeptItem::Kind kind = KeptItem::Kind::kOther);
  void RemoveFile(const std::string& path, const std::string& base);
  void RemoveTree(const std::string& path, const std::string& base);
  // Removes what `folder` holds, folders first opened to their owner;
  // every entry that stays is noted as failed. True when all went.
  bool RemoveContents(const std::string& folder);
  // Whether `folder` is the product's own, so its mode may be changed.
  bool IsOwnFolder(const std::string& folder) const;
  void RemoveRegistryKey();
  void RemoveIfEmpty(const std::string& path, const std::string& base);
  // False when `path` is not strictly below `base` or reaches it through a
  // symbolic link; noted as kept, or as failed when `must_go`.
  bool IsSafe(const std::string& path,
              const std::string& base,
              bool must_go = false);

  UninstallPlan plan_;
  RegistryKeyRemover remove_key_;
  std::unique_ptr<platform::RunLock> lock_ =
      std::make_unique<platform::RunLock>();
  UninstallProgress progress_;
  UninstallOutcome outcome_;
  Record record_ = Record::kNoManifest;
  std::string recordError_;
  InstallManifest manifest_;
};

#endif  // UNINSTALLER_UNINSTALLER_H_
