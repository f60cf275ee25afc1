// The Win32 window is not built yet: InitWindowSystem says so, and the
// program runs without a window as it does on a system without a display
// (-silent's console window, platform/console_window.h).
#include "platform/app_window.h"

namespace platform {

bool InitWindowSystem(const std::string& /*app_class*/, std::string* error) {
  if (error != nullptr)
    *error = "this build has no window for Windows yet";
  return false;
}

void ShutdownWindowSystem() {}

bool PrimaryScreenSize(int32_t* /*width*/, int32_t* /*height*/) {
  return false;
}

std::unique_ptr<AppWindow> AppWindow::Create(const AppWindowOptions& /*options*/,
                                             AppWindowHandler* /*handler*/,
                                             std::string* error) {
  if (error != nullptr)
    *error = "this build has no window for Windows yet";
  return nullptr;
}

}  // namespace platform
