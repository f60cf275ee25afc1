// The engine's tests read and set an Installer's private state through
// this seam, as the run sequence itself would, and nothing else does.
// Internals(installer).member names the same member of the engine.
#ifndef TESTS_ENGINE_INSTALLER_TEST_ACCESS_H_
#define TESTS_ENGINE_INSTALLER_TEST_ACCESS_H_

#include "engine/installer.h"

// Holds references to an Installer's private members rather than copies, so every write through it
// changes that installer directly, and it must not outlive that installer.
class InstallerTestAccess {
 public:
  // Each reference is bound once here and can never be reseated, so one accessor stays tied to one
  // installer; counters binds to counters_, the only member whose name differs.
  explicit InstallerTestAccess(Installer& installer)
      : stallSeconds(installer.stallSeconds),
        slowWindowSeconds(installer.slowWindowSeconds),
        versionQuerySeconds(installer.versionQuerySeconds),
        downloads(installer.downloads),
        currentJob(installer.currentJob),
        totalToDownload(installer.totalToDownload),
        totalToUnzip(installer.totalToUnzip),
        lastDone(installer.lastDone),
        progress(installer.progress),
        pendingQueue(installer.pendingQueue),
        statusText(installer.statusText),
        sampleCount(installer.sampleCount),
        latestVersion(installer.latestVersion),
        packageUrl(installer.packageUrl),
        outcome(installer.outcome),
        versionQuery(installer.versionQuery),
        stopping(installer.stopping),
        executablePath(installer.executablePath),
        launcher(installer.launcher),
        observer(installer.observer),
        counters(installer.counters_) {}

  int32_t& stallSeconds;
  int32_t& slowWindowSeconds;
  int32_t& versionQuerySeconds;
  std::map<std::string, Installer::Download>& downloads;
  // Assigning currentJob replaces the installer's own pointer, not the Download it points to.
  Installer::Download*& currentJob;
  double& totalToDownload;
  double& totalToUnzip;
  double& lastDone;
  float& progress;
  std::list<Installer::Download*>& pendingQueue;
  std::string& statusText;
  int32_t& sampleCount;
  int32_t& latestVersion;
  std::string& packageUrl;
  RunOutcome& outcome;
  std::unique_ptr<VersionQuery>& versionQuery;
  std::atomic<bool>& stopping;
  std::string& executablePath;
  // As with currentJob, assigning launcher or observer swaps the installer's pointer itself.
  platform::Launcher*& launcher;
  RunObserver*& observer;
  TransferProgress& counters;
};

// Returned by value, yet the references still point into installer, so
// Internals(installer).progress = 0.5f sets the engine's field.
inline InstallerTestAccess Internals(Installer& installer) {
  return InstallerTestAccess(installer);
}

#endif  // TESTS_ENGINE_INSTALLER_TEST_ACCESS_H_
