// The small close control in the window's top right corner: the way to
// the cancel question for a user who has only the mouse (the window has
// no frame, so no title bar button). Drawn in the window's own colours: a
// cross in the status text's colour on a square of the window's
// background; under the pointer the square takes the bar's filled colours
// and the cross the background's.
//
// Window thread only. The window is borrowed, never owned. Nothing here
// throws.
#ifndef ENGINE_CLOSE_CONTROL_H_
#define ENGINE_CLOSE_CONTROL_H_

#include <cstdint>

#include "platform/canvas.h"
#include "platform/window.h"

class CloseControl {
 public:
  struct Colours {
    platform::Colour face = 0;
    platform::Colour frame = 0;
    platform::Colour mark = 0;
    platform::Colour hoverFace = 0;
    platform::Colour hoverFrame = 0;
    platform::Colour hoverMark = 0;
  };

  CloseControl() = default;
  CloseControl(const CloseControl&) = delete;
  CloseControl& operator=(const CloseControl&) = delete;

  void SetWindow(platform::Window* window) { window_ = window; }
  void SetRect(const platform::Rect& rect) { rect_ = rect; }
  const platform::Rect& Rect() const { return rect_; }
  void SetColours(const Colours& colours) { colours_ = colours; }
  // A hidden control is neither drawn nor hit (the uninstaller has nothing
  // to cancel once it works).
  void SetShown(bool shown);
  bool Shown() const { return shown_; }

  // Whether (x, y), in window pixels, is on the control.
  bool Contains(int32_t x, int32_t y) const;
  // The pointer is at (x, y) (-1, -1: it left the window); the control is
  // painted again only when that changes whether it is under the pointer.
  void FollowPointer(int32_t x, int32_t y);
  bool Hovered() const { return hovered_; }

  void Paint(platform::Canvas& canvas) const;

 private:
  void Invalidate();

  platform::Window* window_ = nullptr;
  platform::Rect rect_;
  Colours colours_;
  bool shown_ = false;
  bool hovered_ = false;
};

#endif  // ENGINE_CLOSE_CONTROL_H_
