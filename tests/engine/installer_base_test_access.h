// The engine's tests set an InstallerBase's state, and read what has no
// accessor, through this seam, and nothing else does.
// BaseInternals(installer).member names the same member of the engine; an
// Installer passes as its base.
#ifndef TESTS_ENGINE_INSTALLER_BASE_TEST_ACCESS_H_
#define TESTS_ENGINE_INSTALLER_BASE_TEST_ACCESS_H_

#include "engine/installer_base.h"

class InstallerBaseTestAccess {
 public:
  explicit InstallerBaseTestAccess(InstallerBase& base)
      : window(base.window),
        tempDir(base.tempDir),
        localPackagePath(base.localPackagePath),
        appPath(base.appPath),
        installDir(base.installDir),
        worker(base.worker),
        mode(base.mode),
        modeNoun(base.modeNoun),
        modeNounCap(base.modeNounCap),
        noLaunch(base.noLaunch),
        productImage(base.productImage),
        progressBar(base.progressBar),
        statusLine(base.statusLine),
        componentName(base.componentName) {}

  platform::Window*& window;
  std::string& tempDir;
  std::string& localPackagePath;
  std::string& appPath;
  std::string& installDir;
  boost::thread& worker;
  int32_t& mode;
  std::string& modeNoun;
  std::string& modeNounCap;
  bool& noLaunch;
  ProductImage& productImage;
  ProgressBar& progressBar;
  StatusLine& statusLine;
  std::string& componentName;
};

inline InstallerBaseTestAccess BaseInternals(InstallerBase& base) {
  return InstallerBaseTestAccess(base);
}

#endif  // TESTS_ENGINE_INSTALLER_BASE_TEST_ACCESS_H_
