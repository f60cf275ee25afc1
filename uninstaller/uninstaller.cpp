#include "uninstaller/uninstaller.h"

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "engine/package_stage.h"
#include "engine/run_lock_file.h"
#include "platform/saved_file.h"
#include "platform/shell_link.h"
#include "platform/system_error.h"

namespace fs = boost::filesystem;

namespace {

std::string WithReason(const std::string& path, const std::string& reason) {
  return path + ": " + reason;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

bool IsBelow(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() + 1 &&
         path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

std::string ParentOf(const std::string& path) {
  return fs::path(path).parent_path().string();
}

bool Exists(const std::string& path) {
  boost::system::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Opens a folder to its owner (read, write, enter) for as long as it lives,
// so what the owner made read-only can be removed from it, and gives the
// folder its mode back when it is still there. An empty path does nothing.
class OwnerAccess {
 public:
  explicit OwnerAccess(std::string folder) : folder_(std::move(folder)) {
    boost::system::error_code error;
    const fs::file_status status = fs::symlink_status(folder_, error);
    if (folder_.empty() || !fs::is_directory(status) ||
        (status.permissions() & fs::owner_all) == fs::owner_all)
      return;
    fs::permissions(folder_, status.permissions() | fs::owner_all, error);
    if (!error)
      mode_ = status.permissions();
  }
  ~OwnerAccess() {
    boost::system::error_code error;
    if (mode_ && fs::is_directory(fs::symlink_status(folder_, error)))
      fs::permissions(folder_, *mode_, error);
  }
  OwnerAccess(const OwnerAccess&) = delete;
  OwnerAccess& operator=(const OwnerAccess&) = delete;

 private:
  std::string folder_;
  std::optional<fs::perms> mode_;
};

}  // namespace

Uninstaller::Uninstaller(UninstallPlan plan, RegistryKeyRemover remove_key)
    : plan_(std::move(plan)), remove_key_(std::move(remove_key)) {}

Uninstaller::Access Uninstaller::Lock(std::string* error) {
  // Without the product's data folder no installer is at work on it (a
  // run makes the folder before it takes the lock), and there is nothing
  // to lock.
  if (plan_.runLockPath.empty() ||
      !fs::is_directory(ParentOf(plan_.runLockPath)))
    return Access::kGranted;
  switch (lock_->Acquire(plan_.runLockPath, kUninstallerLockHolder)) {
    case platform::RunLock::Result::kAcquired:
      return Access::kGranted;
    case platform::RunLock::Result::kBusy:
      return platform::RunLock::HolderOf(plan_.runLockPath) ==
                     kUninstallerLockHolder
                 ? Access::kUninstalling
                 : Access::kInstalling;
    case platform::RunLock::Result::kError:
      break;
  }
  if (error != nullptr)
    *error = plan_.runLockPath + ": " +
             platform::SystemMessage(platform::LastErrorCode());
  return Access::kUnavailable;
}

Uninstaller::Record Uninstaller::ReadRecord(std::string* error) {
  manifest_ = InstallManifest();
  recordError_.clear();
  boost::system::error_code status_error;
  if (plan_.manifestPath.empty() ||
      !fs::exists(fs::symlink_status(plan_.manifestPath, status_error))) {
    record_ = Record::kNoManifest;
  } else if (InstallManifest::Load(plan_.manifestPath, &manifest_,
                                   &recordError_)) {
    record_ = Record::kManifest;
  } else {
    record_ = Record::kDamaged;
  }
  // A run killed right after its commit left the new version's items in
  // its marker only: they are the installation's, not the user's.
  StageMarker marker;
  if (record_ == Record::kManifest &&
      PackageStage::ReadMarker(plan_.coreDir, &marker) && marker.itemsKnown)
    manifest_ =
        InstallManifest::Updated(manifest_, marker.items, plan_.coreDir);
  if (error != nullptr)
    *error = recordError_;
  return record_;
}

bool Uninstaller::HasCoreFolder() const {
  boost::system::error_code error;
  return fs::exists(fs::symlink_status(plan_.coreDir, error));
}

UninstallOutcome Uninstaller::Run(const UninstallProgress& progress) {
  outcome_ = UninstallOutcome();
  progress_ = progress;
  std::string lock_error;
  if (!lock_->Held() && Lock(&lock_error) != Access::kGranted) {
    outcome_.failed.push_back(WithReason(
        plan_.runLockPath,
        lock_error.empty()
            ? "another run of the installer or uninstaller is active; "
              "nothing removed"
            : lock_error + "; nothing removed"));
    return outcome_;
  }
  const std::string data_base = ParentOf(plan_.dataRoot);
  // A program reached through a link cannot be removed safely; removing
  // its entries and registration would hide a program that stays.
  if (HasCoreFolder() && !IsSafe(plan_.coreDir, data_base, true))
    return outcome_;
  // The folders first: a version put back by it knows its items from its
  // marker, which the record below reads.
  if (!PutBackInterruptedUpdate())
    return outcome_;
  ReadRecord();
  boost::system::error_code error;
  if (fs::is_symlink(fs::symlink_status(plan_.coreDir, error))) {
    outcome_.failed.push_back(WithReason(
        plan_.coreDir, "kept, since it is a link (to " +
                           fs::read_symlink(plan_.coreDir, error).string() +
                           "); the program there stays"));
    return outcome_;
  }
  if (HasCoreFolder() && record_ == Record::kDamaged) {
    outcome_.failed.push_back(WithReason(
        plan_.coreDir, "kept, since the record of its files is damaged (" +
                           recordError_ + ")"));
    return outcome_;
  }
  RemoveEntries();
  RemoveIcons();
  RemoveRunLeftovers();
  RemoveCore();
  Step("Removing temporary files...");
  RemoveFile(plan_.versionFilePath, data_base);
  if (!plan_.keptIndexPath.empty())
    RemoveFile(plan_.keptIndexPath, data_base);
  RemoveTree(plan_.tempDir, data_base);
  // Without these a half-removed product could not be found again.
  if (outcome_.Complete()) {
    Step("Removing the uninstall entry...");
    RemoveRegistryKey();
  }
  if (outcome_.Complete()) {
    ForgetManifest();
    RemoveFile(plan_.uninstallerPath, data_base);
  }
  // Its file goes with it; the folder that held it can go after.
  lock_->Release();
  RemoveIfEmpty(plan_.coresDir, data_base);
  RemoveIfEmpty(plan_.topicDir, data_base);
  RemoveLogIfAlone();
  RemoveIfEmpty(plan_.dataRoot, data_base);
  if (plan_.startMenuDir != plan_.programsMenuDir)
    RemoveIfEmpty(plan_.startMenuDir, plan_.programsMenuDir);
  return outcome_;
}

// An update killed between its two renames left no live folder, only the
// previous one (and maybe a complete next one). The repair the next
// installer run would make puts one whole version back, so its files are
// told from the user's and the user's are kept.
bool Uninstaller::PutBackInterruptedUpdate() {
  PackageStage stage(plan_.coreDir);
  if (!Exists(stage.previous()))
    return true;
  if (!IsSafe(plan_.coreDir, ParentOf(plan_.dataRoot), true))
    return false;
  StageRepair repair;
  std::string error;
  if (stage.Repair(&repair, &error))
    return true;
  outcome_.failed.push_back(
      WithReason(plan_.coreDir,
                 "could not be put back together after an interrupted "
                 "update (" +
                     error + "); nothing removed"));
  return false;
}

// A run killed half-way leaves the next version being built (which may
// hold files of a package not yet verified), the version it replaced and
// the marker of a commit whose registration did not finish. All of it is
// the installer's, whatever it holds: the user's files are in the live
// folder.
void Uninstaller::RemoveRunLeftovers() {
  const PackageStage stage(plan_.coreDir);
  const std::string data_base = ParentOf(plan_.dataRoot);
  RemoveTree(stage.staging(), data_base);
  RemoveTree(stage.previous(), data_base);
  for (const std::string& aside : stage.SetAsideFolders())
    RemoveTree(aside, data_base);
  RemoveFile((fs::path(plan_.coreDir) / kStageMarkerName).string(),
             plan_.coreDir);
  RemoveInterruptedSaves();
}

// A run killed while it saved a file whole (platform/saved_file.h) left
// the temporary beside it.
void Uninstaller::RemoveInterruptedSaves() {
  const std::string data_base = ParentOf(plan_.dataRoot);
  std::vector<std::pair<std::string, std::string>> saved = {
      {plan_.versionFilePath, data_base}, {plan_.manifestPath, data_base}};
  std::set<std::string> entries(manifest_.desktopEntries);
  entries.insert({plan_.startMenuShortcutPath, plan_.desktopShortcutPath,
                  plan_.uninstallerShortcutPath});
  for (const std::string& entry : entries)
    saved.emplace_back(entry, EntryBase(entry));
  for (const std::string& icon : manifest_.icons) {
    if (IsBelow(icon, plan_.iconsDir))
      saved.emplace_back(icon, plan_.iconsDir);
  }
  for (const auto& [path, base] : saved) {
    if (path.empty())
      continue;
    for (const std::string& left : platform::InterruptedSavesOf(path))
      RemoveFile(left, base);
  }
}

std::string Uninstaller::EntryBase(const std::string& path) const {
  // The menu and desktop folders may be links (a home often is); what the
  // product made below them may not.
  if (IsBelow(path, plan_.programsMenuDir))
    return plan_.programsMenuDir;
  if (IsBelow(path, plan_.desktopDir))
    return plan_.desktopDir;
  return ParentOf(path);
}

// The log holds the last run of any of the maker's programs; with no other
// product of the maker left in its folder, that was this product's.
void Uninstaller::RemoveLogIfAlone() {
  if (plan_.logFilePath.empty() || !outcome_.Complete() ||
      ParentOf(plan_.logFilePath) != plan_.dataRoot)
    return;
  boost::system::error_code error;
  for (fs::directory_iterator it(plan_.dataRoot, error), end;
       !error && it != end; it.increment(error)) {
    if (it->path().string() != plan_.logFilePath)
      return;
  }
  if (!error)
    RemoveFile(plan_.logFilePath, ParentOf(plan_.dataRoot));
}

// A core folder that stays holds only the user's files now. An empty
// manifest says so to a later run, which would otherwise take the folder
// for an installation made before manifests and remove it whole.
void Uninstaller::ForgetManifest() {
  const std::string data_base = ParentOf(plan_.dataRoot);
  if (record_ != Record::kManifest || !HasCoreFolder()) {
    RemoveFile(plan_.manifestPath, data_base);
    return;
  }
  if (!IsSafe(plan_.manifestPath, data_base))
    return;
  if (!InstallManifest().Save(plan_.manifestPath))
    outcome_.failed.push_back(
        WithReason(plan_.manifestPath,
                   "could not be emptied; a later run would take "
                   "the kept files for the program's"));
}

void Uninstaller::Step(const std::string& text) const {
  if (progress_)
    progress_(text);
}

void Uninstaller::RemoveEntries() {
  Step("Removing menu and desktop entries...");
  const std::vector<std::string> planned = {plan_.startMenuShortcutPath,
                                            plan_.desktopShortcutPath,
                                            plan_.uninstallerShortcutPath};
  if (record_ != Record::kManifest) {
    for (const std::string& path : planned)
      RemoveDesktopEntry(path);
    return;
  }
  for (const std::string& path : manifest_.desktopEntries)
    RemoveDesktopEntry(path);
  // The installer skips the desktop entry when there is no desktop folder;
  // a file there now was not made by it.
  boost::system::error_code error;
  for (const std::string& path : planned) {
    if (manifest_.desktopEntries.count(path) == 0 &&
        fs::exists(fs::symlink_status(path, error)))
      Keep(path, "not made by the installer", KeptItem::Kind::kUnmadeEntry);
  }
}

void Uninstaller::RemoveDesktopEntry(const std::string& path) {
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::exists(status))
    return;
  const std::string base = EntryBase(path);
  if (!IsSafe(path, base))
    return;
  const std::string text =
      fs::is_regular_file(status) ? ReadText(path) : std::string();
  if (!platform::DesktopEntryStarts(text, plan_.appPath) &&
      !platform::DesktopEntryStarts(text, plan_.uninstallerPath)) {
    Keep(path, "does not start " + plan_.appPath + "; not ours",
         KeptItem::Kind::kForeignEntry);
    return;
  }
  RemoveFile(path, base);
}

void Uninstaller::RemoveIcons() {
  if (manifest_.icons.empty())
    return;
  Step("Removing icons...");
  const std::string base = ParentOf(plan_.iconsDir);
  for (const std::string& icon : manifest_.icons) {
    if (!IsBelow(icon, plan_.iconsDir)) {
      Keep(icon, "outside " + plan_.iconsDir);
      continue;
    }
    RemoveFile(icon, plan_.iconsDir);
    // apps, the size folder, the theme and the themes' folder, when empty.
    for (std::string folder = ParentOf(icon); IsBelow(folder, base);
         folder = ParentOf(folder))
      RemoveIfEmpty(folder, base);
  }
}

void Uninstaller::RemoveCore() {
  if (!HasCoreFolder())
    return;
  const std::string data_base = ParentOf(plan_.dataRoot);
  Step("Removing program files from " + plan_.coreDir + "...");
  switch (record_) {
    case Record::kNoManifest:
      RemoveTree(plan_.coreDir, data_base);
      return;
    case Record::kDamaged:  // stopped before, in Run
      return;
    case Record::kManifest:
      break;
  }
  RemoveRecordedItems();
  boost::system::error_code error;
  if (fs::is_empty(plan_.coreDir, error) && !error)
    RemoveIfEmpty(plan_.coreDir, data_base);
  else
    NoteWhatStays(plan_.coreDir);
}

void Uninstaller::RemoveRecordedItems() {
  const fs::path core(plan_.coreDir);
  boost::system::error_code error;
  // Reverse order puts every folder after what it holds.
  for (auto it = manifest_.items.rbegin(); it != manifest_.items.rend(); ++it) {
    const std::string path = (core / it->first).string();
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status) || !IsSafe(path, plan_.coreDir, true))
      continue;
    const bool is_folder = fs::is_directory(status);
    if (is_folder != (it->second == InstallManifest::ItemKind::kFolder)) {
      Keep(path, "replaced since it was installed", KeptItem::Kind::kReplaced);
      continue;
    }
    if (is_folder)
      RemoveIfEmpty(path, plan_.coreDir);
    else
      RemoveFile(path, plan_.coreDir);
  }
}

// Whatever is left in the core folder was not installed: the user's.
void Uninstaller::NoteWhatStays(const std::string& folder) {
  std::set<std::string> left;
  boost::system::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end;
       !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (!fs::is_directory(status) || fs::is_empty(it->path(), error))
      left.insert(it->path().string());
  }
  for (const std::string& path : left) {
    Keep(path, "not installed; yours", KeptItem::Kind::kSaved);
    outcome_.keptAlone.back().folder = folder;
    outcome_.keptAlone.back().isFolder =
        fs::is_directory(fs::symlink_status(path, error));
  }
}

void Uninstaller::Keep(const std::string& path,
                       const std::string& reason,
                       KeptItem::Kind kind) {
  KeptItem item;
  item.path = path;
  item.reason = reason;
  item.kind = kind;
  outcome_.keptAlone.push_back(item);
}

bool Uninstaller::IsSafe(const std::string& path,
                         const std::string& base,
                         bool must_go) {
  auto refuse = [&](const std::string& reason) {
    if (must_go)
      outcome_.failed.push_back(WithReason(path, reason));
    else
      Keep(path, reason);
    return false;
  };
  if (path.empty())
    return false;
  const fs::path relative =
      fs::path(path).lexically_normal().lexically_relative(
          fs::path(base).lexically_normal());
  bool below = !base.empty() && !relative.empty() && relative != ".";
  for (const fs::path& part : relative)
    below = below && part != "..";
  if (!below)
    return refuse("outside " + (base.empty() ? "its folder" : base));
  // The base itself may be a link (a home folder often is); what the
  // product made below it may not.
  fs::path walk(base);
  boost::system::error_code error;
  for (auto it = relative.begin(); std::next(it) != relative.end(); ++it) {
    walk /= *it;
    if (fs::is_symlink(fs::symlink_status(walk, error)))
      return refuse("kept, since it is reached through the link " +
                    walk.string() + " (to " +
                    fs::read_symlink(walk, error).string() + ")");
  }
  return true;
}

void Uninstaller::RemoveFile(const std::string& path, const std::string& base) {
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::exists(status) || !IsSafe(path, base))
    return;
  if (fs::is_directory(status)) {
    Keep(path, "a folder, expected a file");
    return;
  }
  const std::string parent = ParentOf(path);
  const OwnerAccess access(IsOwnFolder(parent) ? parent : std::string());
  if (fs::remove(path, error))
    outcome_.removed.push_back(path);
  else
    outcome_.failed.push_back(WithReason(path, error.message()));
}

void Uninstaller::RemoveTree(const std::string& path, const std::string& base) {
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::exists(status) || !IsSafe(path, base))
    return;
  if (fs::is_directory(status) && fs::is_empty(path, error)) {
    RemoveIfEmpty(path, base);
    return;
  }
  if (fs::is_directory(status) && !RemoveContents(path))
    return;
  const std::string parent = ParentOf(path);
  const OwnerAccess access(IsOwnFolder(parent) ? parent : std::string());
  if (fs::remove(path, error))
    outcome_.removed.push_back(path);
  else
    outcome_.failed.push_back(WithReason(path, error.message()));
}

// remove_all gives up at the first folder its owner made read-only, and
// says nothing of what stayed; this opens each folder first and names
// every entry that still stays. Links are unlinked, never followed.
bool Uninstaller::RemoveContents(const std::string& folder) {
  const OwnerAccess access(IsOwnFolder(folder) ? folder : std::string());
  boost::system::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    entries.push_back(it->path());
  if (error) {
    outcome_.failed.push_back(WithReason(folder, error.message()));
    return false;
  }
  bool all = true;
  for (const fs::path& entry : entries) {
    const fs::file_status status = fs::symlink_status(entry, error);
    if (fs::is_directory(status) && !RemoveContents(entry.string())) {
      all = false;
      continue;
    }
    if (!fs::remove(entry, error)) {
      outcome_.failed.push_back(WithReason(entry.string(), error.message()));
      all = false;
    }
  }
  return all;
}

bool Uninstaller::IsOwnFolder(const std::string& folder) const {
  return folder == plan_.topicDir || IsBelow(folder, plan_.topicDir);
}

void Uninstaller::RemoveRegistryKey() {
  if (plan_.uninstallKeyPath.empty() || !remove_key_)
    return;
  bool existed = false;
  const std::string name = "registry key " + plan_.uninstallKeyPath;
  if (!remove_key_(plan_.uninstallKeyPath, &existed))
    outcome_.failed.push_back(WithReason(name, "could not be removed"));
  else if (existed)
    outcome_.removed.push_back(name);
}

void Uninstaller::RemoveIfEmpty(const std::string& path,
                                const std::string& base) {
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::is_directory(status) || !fs::is_empty(path, error) || error)
    return;
  if (!IsSafe(path, base))
    return;
  const std::string parent = ParentOf(path);
  const OwnerAccess access(IsOwnFolder(parent) ? parent : std::string());
  // Empty folders are tidied, not reported: the folder code creates the
  // product's folders even when nothing is installed.
  if (!fs::remove(path, error))
    outcome_.failed.push_back(WithReason(path, error.message()));
}
