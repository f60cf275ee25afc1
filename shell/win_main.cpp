#include "shell/win_main.h"

#include <exception>
#include <memory>

#include "engine/installer.h"
#include "engine/string_resource.h"
#include "platform/app_window.h"
#include "shell/installer_window.h"
#include "support/report.h"

namespace {

constexpr int32_t kClassNameId = 109;
// The class name has always lived in a buffer of 100 characters.
constexpr size_t kMaxClassName = 99;

void RunLoop(InstallerWindow* window) {
  try {
    window->window()->RunLoop();
  } catch (const std::exception& e) {
    // Thread or file-system failures from a timer callback: the run cannot
    // go on, but the engine must still be deleted so its log is closed.
    ErrorReport("WinMain(): %s", e.what());
    window->window()->Destroy();
  }
}

}  // namespace

bool InitInstance(const std::string& class_name,
                  std::unique_ptr<InstallerWindow>* window) {
  Installer* installer = Installer::Instance();
  if (!installer)
    installer = new Installer();  // owned through the singleton
  if (!installer->Init()) {
    ErrorReport("InitInstance(): Could not init installer");
    return false;
  }
  auto created = std::make_unique<InstallerWindow>(installer);
  created->RegisterWindowClass(class_name);
  if (!created->Create()) {
    ErrorReport("InitInstance(): Could not create window.");
    return false;
  }
  installer->SetHandle(created->window());
  created->window()->Show();  // the first paint, before any status is set
  *window = std::move(created);
  installer->Start();
  installer->ProcessQueues();
  return true;
}

int WinMain() {
  std::string class_name = LoadResourceString(kClassNameId);
  if (class_name.size() > kMaxClassName)
    class_name.resize(kMaxClassName);
  std::unique_ptr<InstallerWindow> window;
  try {
    if (!InitInstance(class_name, &window))
      return static_cast<int>(RunOutcome::kFailed);  // an engine that exists
                                                     // is left to the end
  } catch (const std::exception& e) {
    ErrorReport("InitInstance(): %s", e.what());
    return static_cast<int>(RunOutcome::kFailed);
  }
  if (!window->window()->IsDestroyed())
    RunLoop(window.get());
  const RunOutcome outcome = Installer::Instance()->outcome;
  delete Installer::Instance();
  window.reset();
  platform::ShutdownWindowSystem();
  return static_cast<int>(outcome);
}
