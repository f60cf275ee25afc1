// A launcher for the engine's tests: counts what it is asked to start and
// answers that it started, so a run's launch can be told without a
// program.
#ifndef TESTS_ENGINE_COUNTING_LAUNCHER_H_
#define TESTS_ENGINE_COUNTING_LAUNCHER_H_

#include <string>

#include "platform/launcher.h"

class CountingLauncher : public platform::Launcher {
 public:
  int Open(const std::string&, const std::string&) override {
    ++opens;
    return platform::kShellOpenStarted;
  }
  int opens = 0;
};

#endif  // TESTS_ENGINE_COUNTING_LAUNCHER_H_
