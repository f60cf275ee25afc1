/*
 * Opens a target with the shell's "open" action on Windows. ShellLauncher forwards to ShellOpen,
 * and SystemLauncher hands out one shared instance of it.
 */
#include "platform/launcher.h"

#include "platform/windows/windows_api.h"

#include <shellapi.h>

#include <cstdint>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

class ShellLauncher : public Launcher {
 public:
  int Open(const std::string& target,
           const std::string& working_folder) override {
    return ShellOpen(target, working_folder);
  }
};

}  // namespace

int ShellOpen(const std::string& target, const std::string& working_folder) {
  const std::wstring folder = Widen(working_folder);
  // An empty working folder is passed as null, which leaves the choice of folder to the shell.
  const intptr_t result = reinterpret_cast<intptr_t>(ShellExecuteW(
      nullptr, L"open", Widen(target).c_str(), nullptr,
      folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL));
  // ShellExecuteW returns a value above 32 on success; values of 32 or below are error codes.
  if (result > 32)
    return kShellOpenStarted;
  // ShellExecuteW's own small codes; the thread's last error has the rest.
  return result > 0 ? static_cast<int>(result) : 0;
}

Launcher& SystemLauncher() {
  static ShellLauncher launcher;
  return launcher;
}

}  // namespace platform
