// The uninstaller program of one product. It is built with the product's
// resources, so the installer's own configuration and folder code tells it
// every name and path the installation used.
//
// Run from its menu entry it shows the product's window, asks for
// confirmation in a message box, removes the installation and says what
// happened, what it kept and where (a few names of each kind; its log and
// standard output have them all). With "--yes" (scripts, tests) it asks
// nothing and shows no window: each step, every path it removed or kept
// and its final words go to standard output, usage errors to standard
// error. An installation without a manifest (made before manifests) loses
// its whole core folder: the window asks about that in its question, and
// "--yes" says so before it starts.
//
// It works only while no installer of the product runs (they share one
// lock): otherwise it says so in a box (on standard output with "--yes")
// and removes nothing.
//
// Exit status: 0 when everything it meant to remove is gone (kept user
// files do not count against it), 1 when something stayed or it could not
// run at all, 2 when the user cancelled, 3 when an installation, update or
// another uninstaller of the product was running.
//
// Window thread only (the process's main thread). Nothing leaves Run by
// exception.
#ifndef UNINSTALLER_UNINSTALLER_APP_H_
#define UNINSTALLER_UNINSTALLER_APP_H_

#include <string>
#include <vector>

#include "engine/installer_base.h"
#include "uninstaller/uninstall_plan.h"
#include "uninstaller/uninstaller.h"

class UninstallerApp {
 public:
  // Exit codes of Run.
  static constexpr int kRemoved = 0;
  static constexpr int kIncomplete = 1;
  static constexpr int kCancelled = 2;
  static constexpr int kBusy = 3;

  explicit UninstallerApp(InstallerResources resources);

  // `arguments` without the program name. Returns one of the exit codes.
  int Run(const std::vector<std::string>& arguments);

 private:
  // The installer's settings and folders; false (printed) when the paths
  // cannot be built.
  bool LoadInstallation();
  UninstallPlan Plan() const;
  Uninstaller MakeUninstaller() const;
  // Takes the product's lock for `uninstaller`; kRemoved when it has it,
  // else the exit code, with the reason in `refusal`.
  int Lock(Uninstaller* uninstaller, std::string* refusal) const;
  // Every removed path and every name of what stayed: on standard output
  // and in the log (the maker's install log, as for its installers).
  void Report(const UninstallOutcome& outcome) const;
  void WriteLog(const std::string& report) const;
  // What the closing box says: a few names per group.
  std::string BoxSummary(const UninstallOutcome& outcome) const;
  int RunQuietly();
  int RunWithWindow();
  std::string ProductName() const;

  InstallerBase installation_;
};

#endif  // UNINSTALLER_UNINSTALLER_APP_H_
