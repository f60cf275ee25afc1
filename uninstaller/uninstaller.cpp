#include "uninstaller/uninstaller.h"

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "platform/shell_link.h"

namespace fs = boost::filesystem;

namespace {

// What stays in the core folder is listed up to this many paths; more are
// counted.
constexpr size_t kMostKeptListed = 20;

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

}  // namespace

Uninstaller::Uninstaller(UninstallPlan plan, RegistryKeyRemover remove_key)
    : plan_(std::move(plan)), remove_key_(std::move(remove_key)) {}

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
  ReadRecord();
  const std::string data_base = ParentOf(plan_.dataRoot);
  // A program reached through a link cannot be removed safely; removing
  // its entries and registration would hide a program that stays.
  if (HasCoreFolder() && !IsSafe(plan_.coreDir, data_base, true))
    return outcome_;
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
  RemoveCore();
  Step("Removing temporary files...");
  RemoveFile(plan_.versionFilePath, data_base);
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
  RemoveIfEmpty(plan_.coresDir, data_base);
  RemoveIfEmpty(plan_.topicDir, data_base);
  RemoveIfEmpty(plan_.dataRoot, data_base);
  if (plan_.startMenuDir != plan_.programsMenuDir)
    RemoveIfEmpty(plan_.startMenuDir, plan_.programsMenuDir);
  return outcome_;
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
      outcome_.keptAlone.push_back(
          WithReason(path, "not made by the installer"));
  }
}

void Uninstaller::RemoveDesktopEntry(const std::string& path) {
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::exists(status))
    return;
  // The menu and desktop folders may be links (a home often is); what the
  // product made below them may not.
  std::string base = ParentOf(path);
  if (IsBelow(path, plan_.programsMenuDir))
    base = plan_.programsMenuDir;
  else if (IsBelow(path, plan_.desktopDir))
    base = plan_.desktopDir;
  if (!IsSafe(path, base))
    return;
  const std::string text =
      fs::is_regular_file(status) ? ReadText(path) : std::string();
  if (!platform::DesktopEntryStarts(text, plan_.appPath) &&
      !platform::DesktopEntryStarts(text, plan_.uninstallerPath)) {
    outcome_.keptAlone.push_back(
        WithReason(path, "does not start " + plan_.appPath + "; not ours"));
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
      outcome_.keptAlone.push_back(
          WithReason(icon, "outside " + plan_.iconsDir));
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
      outcome_.keptAlone.push_back(
          WithReason(path, "replaced since it was installed"));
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
  size_t listed = 0;
  for (const std::string& path : left) {
    if (listed++ == kMostKeptListed)
      break;
    outcome_.keptAlone.push_back(WithReason(path, "not installed; yours"));
  }
  if (left.size() > kMostKeptListed)
    outcome_.keptAlone.push_back(
        WithReason(folder, std::to_string(left.size() - kMostKeptListed) +
                               " more things not installed; yours"));
}

bool Uninstaller::IsSafe(const std::string& path,
                         const std::string& base,
                         bool must_go) {
  auto refuse = [&](const std::string& reason) {
    (must_go ? outcome_.failed : outcome_.keptAlone)
        .push_back(WithReason(path, reason));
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
    outcome_.keptAlone.push_back(WithReason(path, "a folder, expected a file"));
    return;
  }
  if (fs::remove(path, error))
    outcome_.removed.push_back(path);
  else
    outcome_.failed.push_back(WithReason(path, error.message()));
}

void Uninstaller::RemoveTree(const std::string& path, const std::string& base) {
  boost::system::error_code error;
  if (!fs::exists(fs::symlink_status(path, error)) || !IsSafe(path, base))
    return;
  if (fs::is_directory(fs::symlink_status(path, error)) &&
      fs::is_empty(path, error)) {
    RemoveIfEmpty(path, base);
    return;
  }
  // remove_all unlinks links without following them, the folder itself
  // included.
  fs::remove_all(path, error);
  if (error)
    outcome_.failed.push_back(WithReason(path, error.message()));
  else
    outcome_.removed.push_back(path);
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
  // Empty folders are tidied, not reported: the folder code creates the
  // product's folders even when nothing is installed.
  if (!fs::remove(path, error))
    outcome_.failed.push_back(WithReason(path, error.message()));
}

std::string UninstallSummary(const UninstallOutcome& outcome,
                             const std::string& product,
                             bool every_path) {
  std::string text;
  if (every_path) {
    for (const std::string& path : outcome.removed)
      text += "removed " + path + "\n";
  } else if (!outcome.removed.empty()) {
    text += "Removed " + std::to_string(outcome.removed.size()) +
            (outcome.removed.size() == 1 ? " item.\n" : " items.\n");
  }
  if (outcome.Complete()) {
    text += product + " is removed.\n";
  } else {
    text += product + " is not fully removed. Still there:\n";
    for (const std::string& path : outcome.failed)
      text += "  " + path + "\n";
  }
  if (!outcome.keptAlone.empty()) {
    text += "Kept:\n";
    for (const std::string& path : outcome.keptAlone)
      text += "  " + path + "\n";
  }
  return text;
}
