// The installer's progress window as the desktop sees it: its class data
// (name, title, icon), its place (centred on the primary display at the
// configured size times the desktop's scale) and how it answers the
// desktop: it paints through the engine, is dragged by any point but its
// close control, asks the engine to cancel on Escape, on the close control
// and on the desktop's close request, and ignores every other key.
//
// Window thread only. The engine is borrowed and must outlive this object's
// window callbacks (the loop ends before the engine is deleted). Nothing
// here throws.
#ifndef SHELL_INSTALLER_WINDOW_H_
#define SHELL_INSTALLER_WINDOW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/installer_base.h"
#include "platform/app_window.h"

struct WindowPlace {
  int32_t x = 0;
  int32_t y = 0;
};

// Centres a window of the given size on a screen of the given size; a
// window larger than the screen gets negative coordinates (halves are
// truncated toward zero).
WindowPlace CentreOnScreen(int32_t screen_width,
                           int32_t screen_height,
                           int32_t width,
                           int32_t height);

class InstallerWindow : public platform::AppWindowHandler {
 public:
  explicit InstallerWindow(InstallerBase* engine) : engine_(engine) {}
  InstallerWindow(const InstallerWindow&) = delete;
  InstallerWindow& operator=(const InstallerWindow&) = delete;

  // Remembers the class data: the class name, the engine's `TitleText` and
  // the icon of its `Icon` resource. The engine must be initialised.
  void RegisterWindowClass(const std::string& class_name);
  // Connects to the desktop. False, with the reason in `error`, when no
  // display can be opened. Create connects by itself when this was not
  // called.
  bool Connect(std::string* error);
  bool Connected() const { return connected_; }
  // Connects to the desktop and creates the window, hidden, centred at
  // `Width` x `Height`. False when either fails (the reason goes to the
  // debug output; the caller reports the failure).
  bool Create();

  // Null before Create succeeded.
  platform::AppWindow* window() const { return window_.get(); }

  // What an interrupt (SIGINT, SIGTERM) does beyond closing the window: the
  // program cancels the run here, so that it ends as a confirmed cancel.
  // Without an action the window just closes.
  void SetInterruptAction(std::function<void()> action) {
    interrupt_action_ = std::move(action);
  }

  void OnPaint(platform::Canvas& canvas) override;
  void OnKeyDown(int key) override;
  void OnCloseRequest() override;
  void OnInterrupt() override;
  bool IsControlAt(int32_t x, int32_t y) const override;
  void OnControlClick(int32_t x, int32_t y) override;
  void OnPointerMove(int32_t x, int32_t y) override;

 private:
  InstallerBase* engine_;
  std::string class_name_;
  std::string title_;
  platform::Image icon_;
  std::unique_ptr<platform::AppWindow> window_;
  bool connected_ = false;
  std::function<void()> interrupt_action_;
};

#endif  // SHELL_INSTALLER_WINDOW_H_
