// The all-or-nothing installation of a package: the live core folder is
// never written piece by piece.
//
// Folders, all beside the live core folder (so on its file system):
//   <core>           the live application
//   <core>.staging   the next version while it is built; after the exchange
//                    the previous version, until it is removed
//   <core>.previous  the previous version, only where the file system cannot
//                    exchange names and two renames are used instead
// The marker "<folder>/.install-commit" is written into the staging folder
// once it is complete, before the exchange, and so travels with it into the
// live folder. It holds lines "key=value": "version=<N>" (required, a
// positive decimal, or "none" for a package that came without a version)
// and "format=1".
//
// Repair rules, applied by Repair() before a run does anything else:
//   1. the live folder is missing or empty and <core>.previous exists (a
//      run died between the two renames): a staging folder with a marker is
//      complete and becomes the live folder; otherwise the previous folder
//      goes back;
//   2. a marker in the live folder: the exchange happened, the registration
//      may not have; Repair reports its version so the caller redoes it and
//      then calls ClearMarker;
//   3. whatever is left at <core>.staging or <core>.previous is removed
//      (an unfinished next version, or a previous version already replaced).
// So a process killed at any moment leaves the complete old or the complete
// new version in the live folder, and the next run finishes the job.
//
// Threads: one object, used by one thread at a time (the worker builds the
// staging folder, the window thread commits); the caller serialises. Calls
// block on the file system. Nothing throws: failures answer false with a
// text in `error` that names the path and the system's reason.
#ifndef ENGINE_PACKAGE_STAGE_H_
#define ENGINE_PACKAGE_STAGE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr const char* kStageMarkerName = ".install-commit";

struct StageMarker {
  StageMarker() = default;
  explicit StageMarker(int32_t of_version) : version(of_version) {}

  // 0: the package came without a version.
  int32_t version = 0;
  // What the package wrote into the folder (names as the install manifest
  // takes them): a run killed after the exchange has not recorded them yet,
  // and without them the next run, or the uninstaller, would take the new
  // version's files for the user's.
  std::vector<std::string> items;
  // The marker named its items (markers of earlier builds do not).
  bool itemsKnown = false;
};

// The marker's text, and its reading: false for anything but a well-formed
// marker with a positive version or "none" (unknown keys are allowed, so
// later formats stay readable).
std::string FormatStageMarker(const StageMarker& marker);
bool ParseStageMarker(const std::string& text, StageMarker* marker);

struct StageRepair {
  // Rule 1 restored the live folder (forward or back).
  bool restoredLive = false;
  // Rule 2: a committed version whose registration must be redone, and
  // that version (0 when its package came without one).
  bool registrationPending = false;
  int32_t pendingVersion = 0;
  // The marker's items, to record with the registration (when known).
  std::vector<std::string> pendingItems;
  bool pendingItemsKnown = false;
  // Rule 3 removed something.
  bool removedLeftovers = false;
};

class PackageStage {
 public:
  // Exchanges two folders in one step; false when it cannot. Tests replace
  // it to drive the two-rename path.
  using ExchangeFunction = std::function<
      bool(const std::string& a, const std::string& b, bool* unsupported)>;

  explicit PackageStage(std::string live_folder);

  const std::string& live() const { return live_; }
  const std::string& staging() const { return staging_; }
  const std::string& previous() const { return previous_; }

  void SetExchangeFunction(ExchangeFunction exchange) {
    exchange_ = std::move(exchange);
  }

  // Applies the repair rules above. False only when the live folder could
  // not be put back (rule 1); leftovers that cannot be removed are logged.
  bool Repair(StageRepair* result, std::string* error);

  // A fresh staging folder: any old one is removed, then the live folder's
  // tree is copied into it, so files the package does not bring stay.
  // With `link_files` files are hard links (a plain copy where a link is
  // refused): no data is copied, but whoever writes into the staging folder
  // must then replace files by renaming new ones over them, as the live
  // folder shares their inodes. Without a live folder the staging folder
  // starts empty. Entries removed from the live folder while it is copied
  // (the user is at work in it) are passed over. Checks `stop` between
  // entries and answers false with an empty error when it was set; a
  // failure that the file system reported leaves its code as the
  // platform's last error.
  bool Prepare(bool link_files,
               const std::atomic<bool>* stop,
               std::string* error);
  // What the last Prepare copied, relative to the folders, a folder before
  // what it holds.
  const std::vector<std::string>& stagedFromLive() const {
    return stagedFromLive_;
  }

  // Removes `names` (relative; what a folder holds before the folder, as
  // a reverse sort gives them) from the staging folder: files and links,
  // and folders once empty. A folder that still holds something (the
  // user's files) stays and is added to `kept_folders` (may be null).
  // Never follows a link on the way. False, with `error`, when a file
  // cannot be removed.
  bool RemoveFromStaging(const std::vector<std::string>& names,
                         std::vector<std::string>* kept_folders,
                         std::string* error);
  // Whether the last Prepare put anything of the live folder into the
  // staging folder. Only then must a writer replace files by renaming new
  // ones over them; a staging folder that started empty (a first install)
  // shares nothing and takes files written in place, one rename less per
  // file.
  bool holdsLiveEntries() const { return holdsLiveEntries_; }

  // Flushes the staging folder to the disk and writes the marker into it.
  bool WriteMarker(const StageMarker& marker, std::string* error);

  // The one-step commit: the staging folder (which must carry a marker)
  // becomes the live folder. With an exchange the old version is left at
  // the staging path; with two renames at the previous path.
  bool Commit(std::string* error);
  // After Commit, until Revert: where the version it replaced lies.
  const std::string& replaced() const { return replaced_; }

  // Undoes Commit when what follows it failed: the previous version goes
  // back to the live folder (a first installation leaves none), the new one
  // with its marker to the staging path, where RemoveLeftovers removes it.
  bool Revert(std::string* error);

  // After the registration: the marker leaves the live folder.
  bool ClearMarker(std::string* error);

  // Removes the staging and previous folders, whatever they hold and
  // whatever their modes (folders are made writable for the owner first),
  // and what an earlier run set aside. Quiet about paths that do not
  // exist; false when something stays.
  bool RemoveLeftovers();
  // Renames a staging or previous folder that could not be removed to
  // "<core>.leftover-XXXXXXXX" beside it, so that it stands in no run's
  // way; RemoveLeftovers tries it again each run. False with `error` when
  // even that fails.
  bool SetAsideLeftovers(std::string* error);
  // The folders SetAsideLeftovers made (of any run) that are still there.
  std::vector<std::string> SetAsideFolders() const;

  // The marker of `folder`; false when it has none or it does not parse.
  static bool ReadMarker(const std::string& folder, StageMarker* marker);

 private:
  bool RestoreLive(StageRepair* result, std::string* error);

  std::string live_;
  std::string staging_;
  std::string previous_;
  ExchangeFunction exchange_;
  bool holdsLiveEntries_ = false;
  std::vector<std::string> stagedFromLive_;
  std::string replaced_;
};

#endif  // ENGINE_PACKAGE_STAGE_H_
