// The program's one top-level window on the desktop: borderless, dragged by
// any point, painted from a back buffer, with its own event loop that also
// runs the timers of platform::Window and the modal message boxes.
//
// Everything runs on the thread that called InitWindowSystem (the window
// thread). Nothing here throws; failures are answered with false or
// nullptr and a text saying why.
#ifndef PLATFORM_APP_WINDOW_H_
#define PLATFORM_APP_WINDOW_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/canvas.h"
#include "platform/window.h"

namespace platform {

// Key codes handed to AppWindowHandler::OnKeyDown.
inline constexpr int kKeyEscape = 0x1B;
inline constexpr int kKeyReturn = 0x0D;
inline constexpr int kKeyOther = 0;

// What the window asks of its owner. Called on the window thread from
// inside the loop, Show, Update or a message box's nested loop.
class AppWindowHandler {
 public:
  virtual ~AppWindowHandler() = default;
  // Draws the whole window into `canvas`, the back buffer, which starts
  // each paint cleared to black. Only the invalidated parts reach the
  // screen.
  virtual void OnPaint(Canvas& canvas) = 0;
  // A key went down on the window while no message box was open.
  virtual void OnKeyDown(int key) = 0;
  // The desktop asked the window to close (a window manager's close
  // button or its Alt+F4, a task bar) while no message box was open.
  virtual void OnCloseRequest() = 0;
  // The process was asked to end (SIGINT, SIGTERM): nobody is there to
  // answer a question. By default the same as a close request.
  virtual void OnInterrupt() { OnCloseRequest(); }

  // The owner's controls on the window (its close control). Every other
  // point of the window drags it; a press on a control does not.
  virtual bool IsControlAt(int32_t /*x*/, int32_t /*y*/) const {
    return false;
  }
  // The primary button went down and up again on the same control, at
  // (x, y) of the window, while no message box was open.
  virtual void OnControlClick(int32_t /*x*/, int32_t /*y*/) {}
  // The pointer moved over the window to (x, y), or left it (-1, -1); for
  // a control's hover look.
  virtual void OnPointerMove(int32_t /*x*/, int32_t /*y*/) {}
};

struct AppWindowOptions {
  std::string title;
  // Position on the screen; may be negative for a window larger than it.
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  // The window's icon for task bars and switchers; may be empty.
  Image icon;
  // What Window::Scale answers; the window's message boxes are drawn at
  // it too. `width` and `height` are already at this scale.
  double scale = 1.0;
};

// Connects to the desktop (or, without one, to an off-screen display so
// the program still runs). `app_class` names the program's windows to the
// desktop (how it groups them and finds their icon). Call once before
// anything else here; false with the reason in `error` when no display can
// be opened.
bool InitWindowSystem(const std::string& app_class, std::string* error);
// Ends the connection; windows must be gone.
void ShutdownWindowSystem();

// Size of the primary display in pixels; false when it cannot be read.
bool PrimaryScreenSize(int32_t* width, int32_t* height);

// The factor the desktop asks windows to be drawn at (1 = 96 dpi), from
// the first of its signals that says one: here the X resources' Xft.dpi,
// then GDK_SCALE or QT_SCALE_FACTOR, then the primary screen's physical
// size where that is plausible. 0 when none says anything. Not rounded:
// the caller chooses its steps. Call after InitWindowSystem.
double DesktopScaleFactor();

class AppWindow : public Window {
 public:
  // Creates the window hidden. The handler is borrowed and must outlive
  // the window. nullptr (with the reason in `error`) when it cannot be made.
  static std::unique_ptr<AppWindow> Create(const AppWindowOptions& options,
                                           AppWindowHandler* handler,
                                           std::string* error);

  // Paints the whole window, then shows it, so the first thing on screen is
  // a finished frame.
  virtual void Show() = 0;
  // Runs the loop until the window is destroyed: waits for events no longer
  // than the next timer deadline, dispatches them and due timers, and paints
  // invalidated parts when nothing else is pending.
  virtual void RunLoop() = 0;
  // Where the window is on the screen now.
  virtual Rect ScreenRect() const = 0;
  // The log that holds the whole text of every box: a box never grows past
  // nine tenths of the screen, and one whose text is cut to fit ends with
  // "(N more lines in the log: <path>)" (without a path: "not shown").
  // The caller logs what it shows.
  virtual void SetFullTextLog(const std::string& path) = 0;
};

}  // namespace platform

#endif  // PLATFORM_APP_WINDOW_H_
