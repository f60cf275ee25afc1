#include "shell/installer_window.h"

#include "shell/icon_resource.h"
#include "support/report.h"

WindowPlace CentreOnScreen(int32_t screen_width,
                           int32_t screen_height,
                           int32_t width,
                           int32_t height) {
  return {(screen_width - width) / 2, (screen_height - height) / 2};
}

void InstallerWindow::RegisterWindowClass(const std::string& class_name) {
  class_name_ = class_name;
  title_ = engine_->Settings().titleText;
  icon_ = LoadIconResource(
      static_cast<uint32_t>(engine_->Config().GetResourceId("Icon")));
}

bool InstallerWindow::Connect(std::string* error) {
  if (!connected_)
    connected_ = platform::InitWindowSystem(class_name_, error);
  return connected_;
}

bool InstallerWindow::Create() {
  std::string error;
  if (!Connect(&error)) {
    DebugTrace("No display: %s\n", error.c_str());
    return false;
  }
  int32_t screen_width = 0, screen_height = 0;
  if (!platform::PrimaryScreenSize(&screen_width, &screen_height))
    DebugTrace("The size of the screen is unknown\n");
  platform::AppWindowOptions options;
  options.title = title_;
  options.scale = WindowScale(platform::DesktopScaleFactor());
  options.width = Scaled(engine_->Settings().width, options.scale);
  options.height = Scaled(engine_->Settings().height, options.scale);
  const WindowPlace place = CentreOnScreen(screen_width, screen_height,
                                           options.width, options.height);
  options.x = place.x;
  options.y = place.y;
  options.icon = icon_;
  window_ = platform::AppWindow::Create(options, this, &error);
  if (!window_) {
    DebugTrace("The window cannot be made: %s\n", error.c_str());
    return false;
  }
  // The engine logs every box's text before showing it.
  window_->SetFullTextLog(engine_->Folders().logFilePath);
  return true;
}

void InstallerWindow::OnPaint(platform::Canvas& canvas) {
  engine_->Paint(canvas);
}

// No key other than Escape has a meaning here; none reaches any default
// handling either, so no key combination closes the window by itself.
void InstallerWindow::OnKeyDown(int key) {
  if (key == platform::kKeyEscape)
    engine_->Cancel();
}

bool InstallerWindow::IsControlAt(int32_t x, int32_t y) const {
  return engine_->IsControlAt(x, y);
}

// The close control asks what Escape asks.
void InstallerWindow::OnControlClick(int32_t x, int32_t y) {
  if (engine_->IsControlAt(x, y))
    engine_->Cancel();
}

void InstallerWindow::OnPointerMove(int32_t x, int32_t y) {
  engine_->FollowPointer(x, y);
}

// A close from the desktop (the window manager's close button, its Alt+F4,
// a task bar) may be a slip like any key: it asks the same question as
// Escape.
void InstallerWindow::OnCloseRequest() {
  engine_->Cancel();
}

// A signal has nobody to answer a question: it ends the run at once, as a
// confirmed cancel when the program asked for that.
void InstallerWindow::OnInterrupt() {
  if (interrupt_action_)
    interrupt_action_();
  if (window_)
    window_->Destroy();
}
