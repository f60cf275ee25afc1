// The engine's all-or-nothing side: the run lock and the data folders it
// needs, the repair of a killed run, the space checks, the commit of the
// staged package and the registration that makes it complete.
#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <set>

#include "engine/icon_group.h"
#include "engine/install_manifest.h"
#include "engine/installer.h"
#include "engine/package_index.h"
#include "engine/pause_point.h"
#include "engine/product_icon.h"
#include "engine/run_lock_file.h"
#include "engine/user_file_carrier.h"
#include "engine/version_file.h"
#include "platform/file_system.h"
#include "platform/folder_exchange.h"
#include "platform/running_programs.h"
#include "platform/saved_file.h"
#include "platform/shell_link.h"
#include "platform/system_error.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/report.h"
#include "support/text_utils.h"

namespace {

// A binary megabyte: SizeText divides by it, so 5,242,880 bytes show as "5.0 MB".
constexpr double kMegabyte = 1024.0 * 1024.0;
// A disk with fewer free inodes than this is out of them in practice.
constexpr long long kFewInodes = 64;
// Looking through /proc takes a moment: a few times a second is enough.
constexpr int kAppWaitCheckTicks = 25;

// Read from the steady clock, so a change of the system time does not move the wait deadline; only
// differences of these values mean anything.
int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Joins "name (pid)" with ", " between entries, e.g. "app (101), sh (202)"; an empty list gives an
// empty string.
std::string ProgramList(const std::vector<platform::RunningProgram>& found) {
  std::string list;
  for (const platform::RunningProgram& program : found)
    list += FormatText("%s%s (%i)", list.empty() ? "" : ", ",
                       program.name.c_str(), program.pid);
  return list;
}

// Always one decimal: 1,572,864 bytes give "1.5 MB".
std::string SizeText(double bytes) {
  return FormatText("%.1f MB", bytes / kMegabyte);
}

}  // namespace

// Sets the outcome, caption and text together, replacing whatever an earlier call set.
void Installer::RefuseStart(RunOutcome why,
                            const std::string& caption,
                            const std::string& text) {
  outcome = why;
  startRefusalCaption = caption;
  startRefusal = text;
  // No log is open yet: standard error is the only record.
  DebugTrace("Installer::Init(): %s\n", text.c_str());
}

// Always returns false, so a failing step can return it directly. Before the run mode has set
// modeNoun, the text says "installer".
bool Installer::UnusableFolder(const std::string& folder, int error) {
  RefuseStart(
      RunOutcome::kFailed, "Error",
      FormatText("We're sorry, but the %s cannot use its data "
                 "folder:\n%s\n\n%s",
                 modeNoun.empty() ? "installer" : modeNoun.c_str(),
                 folder.c_str(), platform::SystemMessage(error).c_str()));
  return false;
}

// The holder recorded in the lock file decides the wording: the uninstaller is named with the
// product's uninstall name (else the title); any other holder is taken as another run of this
// program.
void Installer::RefuseBusy(const std::string& holder) {
  const std::string& product = settings.uninstallName.empty()
                                   ? settings.titleText
                                   : settings.uninstallName;
  if (holder == kUninstallerLockHolder)
    RefuseStart(RunOutcome::kBusy, settings.titleText,
                FormatText("The uninstaller of %s is running.  Try again "
                           "when it has finished.",
                           product.c_str()));
  else
    RefuseStart(RunOutcome::kBusy, settings.titleText,
                FormatText("%s is already running.  Please wait until it "
                           "has finished.",
                           settings.titleText.c_str()));
}

// The base builds and creates the folders; only then can the run lock be taken, since it lives in
// topicDir. The writability probes and the package stage follow, so every method that uses `stage`
// requires this to have returned true.
bool Installer::InitFolders() {
  try {
    if (!InstallerBase::InitFolders())
      return false;
  } catch (const boost::filesystem::filesystem_error& error) {
    // Records the refusal with the folder that failed and its system message, then rethrows so the
    // base's reporting still happens.
    UnusableFolder(error.path1().string(), error.code().value());
    throw;  // the base reports it as before
  }
  const std::string lock_path = RunLockPath(topicDir);
  // Every result of Acquire is handled: taken, held by another program, or failed.
  switch (runLock.Acquire(lock_path, kInstallerLockHolder)) {
    case platform::RunLock::Result::kAcquired:
      break;
    case platform::RunLock::Result::kBusy:
      RefuseBusy(platform::RunLock::HolderOf(lock_path));
      return false;
    case platform::RunLock::Result::kError:
      // The error code is read right after the failed Acquire, before any other call can change
      // it.
      return UnusableFolder(topicDir, platform::LastErrorCode());
  }
  // A folder that exists but takes no files (read-only, out of inodes)
  // would fail the run half-way and leave the log unwritten.
  for (const std::string* folder : {&dataRoot, &tempDir, &coresDir}) {
    // The probe's name carries the topic name; a probe left from an earlier run is removed before
    // the new one is made.
    const std::string probe = *folder + "/.probe-" + settings.topicName;
    RemoveFile(probe);
    if (!platform::CreateSecuredFile(probe))
      return UnusableFolder(*folder, platform::LastErrorCode());
    RemoveFile(probe);
  }
  // Made only after the lock and every probe succeeded; DiscardRun checks it for null because a
  // failed start leaves it unset.
  stage = std::make_unique<PackageStage>(coreDir);
  return true;
}

// Tidies the temp folder, restores the application folder from a killed run, removes half-finished
// saves, and, when a killed run had committed a version without registering it, registers that
// version. Only a failed restore refuses the start; a failed registration here still returns true.
bool Installer::RepairEarlierRun() {
  // Only this product's runs write here, and none other is active. What a
  // transfer that was only stopped kept stays for a while.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Temp entries are judged against the current time and against the newer of the two recorded
  // versions.
  TidyTempFolder(
      tempDir,
      platform::FileTimeFromUnix(
          std::chrono::duration_cast<std::chrono::seconds>(now).count()),
      std::max(ReadVersionFile(topicDir), RecordedVersion(topicDir)));
  StageRepair repair;
  std::string error;
  // Repair fills `repair` with what the killed run left behind.
  if (!stage->Repair(&repair, &error)) {
    LogError("Installer::RepairEarlierRun(): %s", error.c_str());
    RefuseStart(RunOutcome::kFailed, "Error",
                FormatText("We're sorry, but the application folder could "
                           "not be restored.\n\n%s",
                           error.c_str()));
    return false;
  }
  RemoveInterruptedSaves();
  // No committed-but-unregistered version: nothing more to do.
  if (!repair.registrationPending)
    return true;
  DropStaleIndex(repair.pendingVersion);
  // RegisterCommitted and RecordPackageItems work on latestVersion, so it is set to the pending
  // version for the registration and put back afterwards.
  const int32_t latest = latestVersion;
  latestVersion = repair.pendingVersion;
  // The items first: the registration's entries are added to that record.
  const bool recorded =
      !repair.pendingItemsKnown ||
      RecordPackageItems(topicDir, coreDir, repair.pendingItems, latestVersion);
  // Short-circuit order: registration only after the items were recorded, and the marker is
  // cleared only when both succeeded, so after any failure the marker stays.
  if (recorded && RegisterCommitted() && stage->ClearMarker(&error))
    LogMessage("Installer::RepairEarlierRun(): Version %i is registered",
               static_cast<int>(latestVersion));
  latestVersion = latest;
  // True even when the registration failed: the start goes on.
  return true;
}

// The version file, the manifest and the files behind the three shell links; both the backup
// before registering and the removal of interrupted saves work on this list.
std::vector<std::string> Installer::RegistrationFiles() const {
  std::vector<std::string> files = {topicDir + "/" + kVersionFileName,
                                    InstallManifest::PathIn(topicDir)};
  for (const std::string* link :
       {&startMenuShortcutPath, &desktopShortcutPath, &uninstallerShortcutPath})
    files.push_back(platform::ShellLinkFilePath(*link));
  return files;
}

// Also covers the icons the manifest lists; a manifest that is missing or fails to load just adds
// no icons.
void Installer::RemoveInterruptedSaves() {
  std::vector<std::string> files = RegistrationFiles();
  InstallManifest manifest;
  std::string error;
  if (IsExistingFile(InstallManifest::PathIn(topicDir)) &&
      InstallManifest::Load(InstallManifest::PathIn(topicDir), &manifest,
                            &error))
    files.insert(files.end(), manifest.icons.begin(), manifest.icons.end());
  for (const std::string& file : files) {
    // Each leftover of a save that was killed part-way is removed and logged.
    for (const std::string& left : platform::InterruptedSavesOf(file)) {
      LogMessage("Installer: Removing %s, left by a run killed while it "
                 "saved %s",
                 left.c_str(), FileNameOf(file).c_str());
      RemoveFile(left);
    }
  }
}

// The kept item index stays only when it loads and is of `version`; one that fails to load is
// removed as well.
void Installer::DropStaleIndex(int32_t version) {
  const std::string path = KeptIndexPath();
  if (!IsExistingFile(path))
    return;
  PackageIndex index;
  std::string error;
  if (PackageIndex::Load(path, &index, &error) && index.version == version)
    return;
  // Its removals would carry the committed version's own items into the
  // next one; without it the next update takes the whole package.
  LogMessage("Installer: Dropping the item index %s: it is not of version %i",
             path.c_str(), static_cast<int>(version));
  RemoveFile(path);
}

// Every step is tried even after an earlier one failed; the result is false when any failed, and
// only the first failure is noted. A SaveVersion failure with latestVersion 0 or below still
// counts as registered.
bool Installer::RegisterCommitted() {
  // A package that came without a version leaves the version file as it
  // is (SaveVersion logs it); everything else is registered as for any.
  bool registered = SaveVersion() || latestVersion <= 0;
  if (!registered)
    NoteRegistrationFailure("the version file", topicDir);
  PausePoint("registration");
  SetStatus("Creating links...");
  if (!CreateLinks()) {
    // The folder named is the one holding the Start menu link file, so a full disk there can be
    // described.
    NoteRegistrationFailure("the menu and desktop entries",
                            boost::filesystem::path(platform::ShellLinkFilePath(
                                                        startMenuShortcutPath))
                                .parent_path()
                                .string());
    registered = false;
  }
  SetStatus("Registering...");
  if (!RegisterUninstall()) {
    // No folder: a full disk is then described without one.
    NoteRegistrationFailure("the uninstall entry", std::string());
    registered = false;
  }
  // Checked last: a missing uninstaller fails the registration even when everything else was
  // written.
  if (!IsExistingFile(uninstallerPath)) {
    LogError("Installer::Finish(): The uninstaller %s is missing",
             uninstallerPath.c_str());
    NoteRegistrationFailure("the uninstaller " + uninstallerPath, topicDir);
    registered = false;
  }
  return registered;
}

// The error code is taken at the time of the call, so it belongs to the step that just failed;
// later failures leave the first one's what, folder and code as they are.
void Installer::NoteRegistrationFailure(const std::string& what,
                                        const std::string& folder) {
  const int code = platform::LastErrorCode();
  if (!registrationFailure.empty())
    return;  // the first failure is the one to tell
  registrationFailure = what;
  registrationFailureFolder = folder;
  registrationFailureCode = code;
}

// Backs up the registration files, the square product icons and the uninstall key before
// registering, so RollBack can restore them. With no package staged nothing will be registered and
// nothing is kept.
bool Installer::KeepRegistration() {
  if (!packageStaged)
    return true;
  std::vector<std::string> files = RegistrationFiles();
  const std::string icon_name =
      ProductIconName(FileNameOf(dataRoot), settings.productName);
  const std::string icons_dir = UserIconsFolder();
  for (const platform::Image& image :
       LoadIconImages(static_cast<uint32_t>(config.GetResourceId("Icon")))) {
    // Only square images get an icon file, and only when the user's icon folder is known.
    if (image.width == image.height && !icons_dir.empty())
      files.push_back(ProductIconPath(image, icons_dir, icon_name));
  }
  std::string error;
  if (registrationBackup.Take(files, *registry, uninstallKeyPath, &error))
    return true;
  LogError("Installer::Finish(): %s", error.c_str());
  return false;
}

// Empty for any error that is not "no space", so callers fall back to the system message. The
// inode check comes first; negative counts mean unknown. With 10 free inodes the inode text is
// chosen; otherwise 1,048,576 free bytes add " (free: 1.0 MB)".
std::string Installer::NoSpaceText(const std::string& folder, int code) {
  if (!platform::IsNoSpaceError(code))
    return std::string();
  if (folder.empty())
    return "there is no free space left on the disk";
  const long long inodes = platform::FreeInodesOf(folder);
  const long long free = platform::FreeBytesOf(folder);
  // A step that failed may have removed what it made by now (an unpack's
  // workers their half-written files), so a few may show free again.
  if (inodes >= 0 && inodes < kFewInodes)
    return FormatText("no free inodes on the disk that holds %s",
                      folder.c_str());
  std::string text = FormatText(
      "there is no free space left on the disk that holds %s", folder.c_str());
  if (free >= 0)
    text +=
        FormatText(" (free: %s)", SizeText(static_cast<double>(free)).c_str());
  return text;
}

// Uses the first noted failure: a full-disk description when it applies, else the system message
// for its code; with none noted it says "The registration".
std::string Installer::RegistrationFailureText() const {
  std::string reason =
      NoSpaceText(registrationFailureFolder, registrationFailureCode);
  if (reason.empty())
    reason = platform::SystemMessage(registrationFailureCode);
  return FormatText("%s could not be written: %s",
                    registrationFailure.empty() ? "The registration"
                                                : registrationFailure.c_str(),
                    reason.c_str());
}

// Before the commit only the text is set. After it the exchange is reverted, then the registration
// backup is restored; the text tells which of these worked, and whether a previous version existed
// at all (holdsLiveEntries).
void Installer::RollBack() {
  const std::string failed = RegistrationFailureText();
  std::string error;
  if (!committed) {
    failureText =
        FormatText("We're sorry, but the %s could not be completed.\n\n%s",
                   modeNoun.c_str(), failed.c_str());
    return;
  }
  if (!stage->Revert(&error)) {
    LogError("Installer::Finish(): %s", error.c_str());
    failureText = FormatText(
        "We're sorry, but the %s could not be completed.\n\n%s\n\nThe new "
        "version is in place but not fully registered, and the previous "
        "version could not be put back (%s). Run the installer again to "
        "complete the registration.",
        modeNoun.c_str(), failed.c_str(), error.c_str());
    return;
  }
  // Cleared only after a successful Revert, so a second RollBack does not revert again.
  committed = false;
  LogMessage("Installer::Finish(): The previous version is back in %s",
             coreDir.c_str());
  const bool restored = registrationBackup.Restore(*registry, &error);
  if (!restored)
    LogError("Installer::Finish(): Could not restore %s", error.c_str());
  const char* state =
      restored
          ? (stage->holdsLiveEntries() ? "The previous version is as it was."
                                       : "Nothing was installed.")
          : "The previous version is back, but its registration could "
            "not be restored completely; run the installer again to "
            "repair it.";
  failureText =
      FormatText("We're sorry, but the %s could not be completed.\n\n%s\n\n%s",
                 modeNoun.c_str(), failed.c_str(), state);
}

// An unknown free size (negative) counts as room. Needing 300 MB where 200 MB are free returns
// false, with both sizes in failureText.
bool Installer::HasRoomFor(double bytes, const std::string& folder) {
  const long long free = platform::FreeBytesOf(folder);
  if (free < 0 || bytes <= static_cast<double>(free))
    return true;
  LogError("Installer: %s has %lld bytes free, %.0f are needed", folder.c_str(),
           free, bytes);
  failureText = FormatText(
      "We're sorry, but there is not enough free disk space for the %s in "
      "%s.\n\nNeeded: %s\nFree: %s",
      modeNoun.c_str(), folder.c_str(), SizeText(bytes).c_str(),
      SizeText(static_cast<double>(free)).c_str());
  return false;
}

// Only a package that replaces a live version needs the application closed; otherwise, or when
// nothing runs from coreDir, Finish runs at once. Else a timed wait starts, which TickAppWait
// carries on.
void Installer::FinishWhenAppClosed() {
  const bool replaces_live = packageStaged && stage->holdsLiveEntries();
  const std::vector<platform::RunningProgram> found =
      replaces_live ? platform::ProgramsUsingFolder(coreDir)
                    : std::vector<platform::RunningProgram>();
  if (found.empty()) {
    Finish();
    return;
  }
  LogMessage("Installer::Finish(): Waiting for programs running from %s: %s",
             coreDir.c_str(), ProgramList(found).c_str());
  SetStatus("Waiting for %s to close...", AppName().c_str());
  // The deadline is kAppWaitSeconds from now, in steady-clock microseconds.
  appWaitDeadline_ = SteadyMicroseconds() + kAppWaitSeconds * 1000000LL;
  // Reset so the first look comes kAppWaitCheckTicks ticks from now.
  appWaitTicks_ = 0;
  EnsureTimer();
}

// Same choice as in RefuseBusy: the uninstall name, else the title.
std::string Installer::AppName() const {
  // The name the uninstall entry shows, as the menus do.
  return settings.uninstallName.empty() ? settings.titleText
                                        : settings.uninstallName;
}

// With the application and one shell running, e.g.: "X is running. A program (sh, 42) is using
// files in X's folder. Close them to continue the update."
std::string Installer::StillRunningText(
    const std::vector<platform::RunningProgram>& found) const {
  // The application is named as users know it; any other program by its
  // file and process, since the user cannot guess it (a shell, a viewer).
  std::string others;
  size_t other_count = 0;
  bool app = false;
  for (const platform::RunningProgram& program : found) {
    // The application is recognised by its executable path being appPath exactly.
    if (program.executable == appPath) {
      app = true;
      continue;
    }
    others += FormatText("%s%s, %i", others.empty() ? "" : "; ",
                         program.name.c_str(), program.pid);
    ++other_count;
  }
  std::string text;
  if (app)
    text = FormatText("%s is running. ", AppName().c_str());
  if (other_count == 1)
    text += FormatText("A program (%s) is using files in %s's folder. ",
                       others.c_str(), AppName().c_str());
  else if (other_count > 1)
    text += FormatText("Programs (%s) are using files in %s's folder. ",
                       others.c_str(), AppName().c_str());
  // Counts the application too, so "it" is used only for a single holder.
  const size_t holders = other_count + (app ? 1 : 0);
  return text + FormatText("Close %s to continue the %s.",
                           holders > 1 ? "them" : "it", modeNoun.c_str());
}

// A zero deadline marks that no wait is active; the timer is killed only if it runs and a window
// exists.
void Installer::EndAppWait() {
  appWaitDeadline_ = 0;
  if (timerRunning) {
    timerRunning = false;
    if (window != nullptr)
      window->KillTimer(kTimerId);
  }
}

// False only when no wait is active; otherwise the tick belongs to the wait. The folder is looked
// at only on every kAppWaitCheckTicks-th tick, and not at all while the box is open.
bool Installer::TickAppWait() {
  if (appWaitDeadline_ == 0)
    return false;
  // Timers keep ticking behind the question.
  if (appWaitAsking_ || ++appWaitTicks_ % kAppWaitCheckTicks != 0)
    return true;
  const std::vector<platform::RunningProgram> found =
      platform::ProgramsUsingFolder(coreDir);
  // Nothing runs from the folder any more: the wait ends and the run finishes.
  if (found.empty()) {
    LogMessage("Installer::Finish(): No program runs from %s any more",
               coreDir.c_str());
    EndAppWait();
    Finish();
    return true;
  }
  // Before the deadline the wait simply goes on.
  if (SteadyMicroseconds() < appWaitDeadline_)
    return true;
  const std::string text = StillRunningText(found);
  LogError("Installer::Finish(): Still running from %s: %s", coreDir.c_str(),
           ProgramList(found).c_str());
  // With no one to ask, the run fails with the same text the box would show.
  if (unattended || window == nullptr) {
    EndAppWait();
    failureText = text;
    Fail();
    return true;
  }
  appWaitAsking_ = true;
  const platform::MessageBoxAnswer answer = window->ShowMessageBox(
      text, settings.titleText, platform::MessageBoxButtons::kRetryCancel);
  appWaitAsking_ = false;
  // While the box was open the wait may have been ended or the window destroyed; the answer is
  // then ignored.
  if (appWaitDeadline_ == 0 || window->IsDestroyed())
    return true;  // the run ended behind the question
  if (answer == platform::MessageBoxAnswer::kRetry) {
    // Looked at again at the next tick, then waited for as before.
    appWaitDeadline_ = SteadyMicroseconds() + kAppWaitSeconds * 1000000LL;
    // One short of a multiple: the next tick's increment reaches kAppWaitCheckTicks, so the folder
    // is looked at right away.
    appWaitTicks_ = kAppWaitCheckTicks - 1;
    return true;
  }
  // Any answer other than Retry cancels the run.
  EndAppWait();
  CancelRun();
  return true;
}

// `installed` holds the manifest's item names (empty when the manifest is missing or fails to
// load); `written` holds this run's unpacked items with trailing slashes removed, so "data/"
// becomes "data".
CarryRules Installer::UserFileRules() const {
  CarryRules rules;
  const std::string manifest_path = InstallManifest::PathIn(topicDir);
  InstallManifest manifest;
  std::string error;
  if (IsExistingFile(manifest_path) &&
      InstallManifest::Load(manifest_path, &manifest, &error)) {
    for (const auto& item : manifest.items)
      rules.installed.insert(item.first);
  }
  for (std::string name : unpackedItems) {
    while (!name.empty() && name.back() == '/')
      name.pop_back();
    rules.written.insert(name);
  }
  return rules;
}

// Only when a live version exists: items it installed that the package did not write are removed
// from the staging folder.
bool Installer::RemoveDroppedItems() {
  if (!stage->holdsLiveEntries())
    return true;
  const CarryRules rules = UserFileRules();
  std::vector<std::string> dropped;
  for (const std::string& name : rules.installed) {
    if (rules.written.count(name) == 0)
      dropped.push_back(name);
  }
  // What a folder holds before the folder.
  std::sort(dropped.rbegin(), dropped.rend());
  std::string error;
  if (!stage->RemoveFromStaging(dropped, nullptr, &error)) {
    LogError("Installer::RunUnzip(): %s", error.c_str());
    failureDetail = FormatText(
        "A file of the installed version that the new one no longer has "
        "could not be removed (%s).",
        error.c_str());
    return false;
  }
  LogMessage("Installer::RunUnzip(): %zu items of the installed version are "
             "not in the package",
             dropped.size());
  return true;
}

// Carries entries the user saved in the live folder into the staging folder. The rules are kept in
// carryRules_ because CarryOverSavedAtTheExchange uses them, so this must run first.
bool Installer::CarryOverUserFiles() {
  const int64_t started = SteadyMicroseconds();
  carryRules_ = std::make_unique<CarryRules>(UserFileRules());
  CarryResult carried;
  if (!CarryUserFiles(coreDir, stage->staging(), *carryRules_,
                      &stage->stagedFromLive(), &carried))
    return NoteCarryFailure(carried);
  LogMessage(
      "Installer::Finish(): Kept %i entries saved in %s meanwhile, dropped "
      "%i deleted there (looked through it in %.1f ms)",
      carried.carried, coreDir.c_str(), carried.dropped,
      static_cast<double>(SteadyMicroseconds() - started) / 1000.0);
  return true;
}

// After the exchange, takes what was saved in the replaced folder between the first carry and the
// exchange into the new live folder.
bool Installer::CarryOverSavedAtTheExchange() {
  const int64_t started = SteadyMicroseconds();
  CarryResult carried;
  const std::string& previous = stage->replaced();
  const bool kept =
      CarryUserFiles(previous, coreDir, *carryRules_, nullptr, &carried);
  if (!kept) {
    // The exchange is undone: the file is back where the user saved it.
    if (carried.failedPath.rfind(previous, 0) == 0)
      carried.failedPath.replace(0, previous.size(), coreDir);
    NoteCarryFailure(carried);
  } else {
    LogMessage(
        "Installer::Finish(): Kept %i entries saved at the exchange (looked "
        "again in %.1f ms)",
        carried.carried,
        static_cast<double>(SteadyMicroseconds() - started) / 1000.0);
  }
  return kept;
}

// Always returns false, so callers can return it; a full disk under coresDir is described instead
// of the raw error.
bool Installer::NoteCarryFailure(const CarryResult& carried) {
  const std::string no_space = NoSpaceText(coresDir, carried.errorCode);
  LogError("Installer::Finish(): Could not keep %s: %s",
           carried.failedPath.c_str(), carried.error.c_str());
  failureText = FormatText(
      "We're sorry, but the %s could not keep a file you saved in the "
      "application's folder:\n%s\n(%s)\n\nNothing was changed.",
      modeNoun.c_str(), carried.failedPath.c_str(),
      no_space.empty() ? carried.error.c_str() : no_space.c_str());
  return false;
}

// Order: carry user files, write the marker with the version and items, exchange, then carry what
// was saved meanwhile. `committed` is set only after the exchange succeeded, and RollBack relies
// on it.
bool Installer::CommitPackage() {
  if (!packageStaged) {
    LogMessage(
        "Installer::Finish(): No package was unpacked; nothing to "
        "commit");
    return true;
  }
  if (stage->holdsLiveEntries() && !CarryOverUserFiles())
    return false;
  std::string error;
  StageMarker marker(latestVersion);
  marker.items = unpackedItems;
  marker.itemsKnown = true;
  // The comma operator runs the pause point only after the marker was written, just before the
  // exchange.
  if (!stage->WriteMarker(marker, &error) ||
      (PausePoint("before-exchange"), !stage->Commit(&error))) {
    // Read right after the failure; only a full disk sets failureText here, any other failure
    // leaves it as it was.
    const int code = platform::LastErrorCode();
    LogError("Installer::Finish(): %s", error.c_str());
    const std::string no_space = NoSpaceText(coresDir, code);
    if (!no_space.empty())
      failureText = FormatText(
          "We're sorry, but the %s could not be completed: %s.\n\nNothing "
          "was changed.",
          modeNoun.c_str(), no_space.c_str());
    return false;
  }
  committed = true;
  LogMessage("Installer::Finish(): Version %i is live in %s",
             static_cast<int>(latestVersion), coreDir.c_str());
  // The second carry failing undoes just the exchange; on a failed revert `committed` stays true.
  if (stage->holdsLiveEntries() && !CarryOverSavedAtTheExchange()) {
    // Nothing is registered yet: the exchange alone is undone.
    if (stage->Revert(&error)) {
      committed = false;
    } else {
      LogError("Installer::Finish(): %s", error.c_str());
      failureText = FormatText(
          "We're sorry, but the %s could not be completed.\n\nThe new "
          "version is in place but not registered, and the previous version "
          "could not be put back (%s). Run the installer again to complete "
          "the registration.",
          modeNoun.c_str(), error.c_str());
    }
    return false;
  }
  PausePoint("after-exchange");
  return true;
}

// Removes the staging leftovers, then the local package unless it is to be kept or has its partial
// record beside it, then the fetched index.
void Installer::DiscardRun() {
  if (stage != nullptr && !stage->RemoveLeftovers())
    LogError("Installer: Could not remove %s", stage->staging().c_str());
  // A partial with its record beside it is kept for the next run: the
  // transfer stopped without a refusal, or never got to its body.
  if (!localPackagePath.empty() && IsExistingFile(localPackagePath) &&
      !partialKept && !IsExistingFile(PartialRecordPath(localPackagePath)))
    RemoveFile(localPackagePath);
  DiscardFetchedIndex();
}
