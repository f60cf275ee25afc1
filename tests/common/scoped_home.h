// A home of its own for a test that runs the engine: HOME, XDG_DATA_HOME and
// XDG_CONFIG_HOME point into a fresh temporary folder while the object
// lives, and are put back as they were (set or not) when it goes, so the
// engine's data folder, lock and log never touch the developer's own.
#ifndef TESTS_COMMON_SCOPED_HOME_H_
#define TESTS_COMMON_SCOPED_HOME_H_

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "tests/common/temp_folder.h"

class ScopedHome {
 public:
  ScopedHome() {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::make_unique<std::string>(old) : nullptr;
    }
    setenv("HOME", folder_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", folder_.Join("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", folder_.Join("config").c_str(), 1);
  }
  ~ScopedHome() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  TempFolder folder_;
  std::map<std::string, std::unique_ptr<std::string>> saved_;
};

#endif  // TESTS_COMMON_SCOPED_HOME_H_
