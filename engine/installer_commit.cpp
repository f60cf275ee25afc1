// The engine's all-or-nothing side: the run lock and the data folders it
// needs, the repair of a killed run, the space checks, the commit of the
// staged package and the registration that makes it complete.
#include <boost/filesystem.hpp>

#include "engine/installer.h"
#include "engine/pause_point.h"
#include "engine/run_lock_file.h"
#include "platform/file_system.h"
#include "platform/folder_exchange.h"
#include "platform/system_error.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/report.h"
#include "support/text_utils.h"

namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;

std::string SizeText(double bytes) {
  return FormatText("%.1f MB", bytes / kMegabyte);
}

// Removes everything below `folder`, keeping the folder itself.
void EmptyFolder(const std::string& folder) {
  namespace fs = boost::filesystem;
  boost::system::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end;
       it.increment(code)) {
    boost::system::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace

void Installer::RefuseStart(RunOutcome why,
                            const std::string& caption,
                            const std::string& text) {
  outcome = why;
  startRefusalCaption = caption;
  startRefusal = text;
  // No log is open yet: standard error is the only record.
  DebugTrace("Installer::Init(): %s\n", text.c_str());
}

bool Installer::UnusableFolder(const std::string& folder, int error) {
  RefuseStart(
      RunOutcome::kFailed, "Error",
      FormatText("We're sorry, but the %s cannot use its data "
                 "folder:\n%s\n\n%s",
                 modeNoun.empty() ? "installer" : modeNoun.c_str(),
                 folder.c_str(), platform::SystemMessage(error).c_str()));
  return false;
}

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

bool Installer::InitFolders() {
  try {
    if (!InstallerBase::InitFolders())
      return false;
  } catch (const boost::filesystem::filesystem_error& error) {
    UnusableFolder(error.path1().string(), error.code().value());
    throw;  // the base reports it as before
  }
  const std::string lock_path = RunLockPath(topicDir);
  switch (runLock.Acquire(lock_path, kInstallerLockHolder)) {
    case platform::RunLock::Result::kAcquired:
      break;
    case platform::RunLock::Result::kBusy:
      RefuseBusy(platform::RunLock::HolderOf(lock_path));
      return false;
    case platform::RunLock::Result::kError:
      return UnusableFolder(topicDir, platform::LastErrorCode());
  }
  // A folder that exists but takes no files (read-only, out of inodes)
  // would fail the run half-way and leave the log unwritten.
  for (const std::string* folder : {&dataRoot, &tempDir, &coresDir}) {
    const std::string probe = *folder + "/.probe-" + settings.topicName;
    RemoveFile(probe);
    if (!platform::CreateSecuredFile(probe))
      return UnusableFolder(*folder, platform::LastErrorCode());
    RemoveFile(probe);
  }
  stage = std::make_unique<PackageStage>(coreDir);
  return true;
}

bool Installer::RepairEarlierRun() {
  // Only this product's runs write here, and none other is active.
  EmptyFolder(tempDir);
  StageRepair repair;
  std::string error;
  if (!stage->Repair(&repair, &error)) {
    LogError("Installer::RepairEarlierRun(): %s", error.c_str());
    RefuseStart(RunOutcome::kFailed, "Error",
                FormatText("We're sorry, but the application folder could "
                           "not be restored.\n\n%s",
                           error.c_str()));
    return false;
  }
  if (repair.pendingVersion <= 0)
    return true;
  const int32_t latest = latestVersion;
  latestVersion = repair.pendingVersion;
  if (RegisterCommitted() && stage->ClearMarker(&error))
    LogMessage("Installer::RepairEarlierRun(): Version %i is registered",
               static_cast<int>(latestVersion));
  latestVersion = latest;
  return true;
}

bool Installer::RegisterCommitted() {
  bool registered = SaveVersion();
  PausePoint("registration");
  SetStatus("Creating links...");
  registered = CreateLinks() && registered;
  SetStatus("Registering...");
  registered = RegisterUninstall() && registered;
  if (!IsExistingFile(uninstallerPath)) {
    LogError("Installer::Finish(): The uninstaller %s is missing",
             uninstallerPath.c_str());
    registered = false;
  }
  return registered;
}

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

bool Installer::CommitPackage() {
  if (!packageStaged) {
    LogMessage(
        "Installer::Finish(): No package was unpacked; nothing to "
        "commit");
    return true;
  }
  std::string error;
  if (!stage->WriteMarker(StageMarker{latestVersion}, &error) ||
      (PausePoint("before-exchange"), !stage->Commit(&error))) {
    LogError("Installer::Finish(): %s", error.c_str());
    return false;
  }
  LogMessage("Installer::Finish(): Version %i is live in %s",
             static_cast<int>(latestVersion), coreDir.c_str());
  PausePoint("after-exchange");
  return true;
}

void Installer::DiscardRun() {
  if (stage != nullptr && !stage->RemoveLeftovers())
    LogError("Installer: Could not remove %s", stage->staging().c_str());
  if (!localPackagePath.empty() && IsExistingFile(localPackagePath))
    RemoveFile(localPackagePath);
}
