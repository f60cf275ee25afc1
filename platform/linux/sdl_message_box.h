// The modal message box of the window loop: a second borderless window,
// owned by (transient for) the main window and centred on it, drawn by us
// with a caption bar, the text and OK or OK and Cancel, at the owner's
// scale. It never runs a loop of its own: the main window's loop feeds it
// events until it is answered.
//
// The keyboard works as in any dialog: one button has the focus (the
// first, at the start) and shows it with a ring; Tab and Shift+Tab move
// it, Enter (or Space) presses it, Escape presses the cancelling button.
//
// Window thread only. Never throws.
#ifndef PLATFORM_LINUX_SDL_MESSAGE_BOX_H_
#define PLATFORM_LINUX_SDL_MESSAGE_BOX_H_

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/sdl_surface_canvas.h"
#include "platform/window.h"

namespace platform {

class SdlMessageBox {
 public:
  // Shows the box over `owner`, whole on its display: at most nine tenths
  // of its width and height. A text longer than that is cut after a line
  // and ends with a note, never cut itself, of how many lines are left out
  // and, when `full_text_log` names a file that exists, that they are in
  // that log. A caption wider than the box ends in an ellipsis. Lengths
  // and type are multiplied by `scale`. nullptr when SDL cannot make the
  // window.
  static std::unique_ptr<SdlMessageBox> Create(
      SDL_Window* owner,
      const std::string& text,
      const std::string& caption,
      MessageBoxButtons buttons,
      const std::string& full_text_log,
      double scale = 1.0);
  ~SdlMessageBox();
  SdlMessageBox(const SdlMessageBox&) = delete;
  SdlMessageBox& operator=(const SdlMessageBox&) = delete;

  uint32_t WindowId() const { return SDL_GetWindowID(window_); }
  // Enter and Space press the focused button; Escape answers Cancel (OK
  // in a box without Cancel, where there is nothing else to answer); Tab
  // and Shift+Tab (`shift`) move the focus.
  void OnKeyDown(SDL_Keycode key, bool shift = false);
  // A click (press and release on the same button) answers that button.
  void OnMouseButton(const SDL_MouseButtonEvent& event);
  // The desktop's close request: as Escape.
  void OnCloseRequest();
  // Draws the box again (after it was uncovered).
  void Present();
  // Gives the box the keyboard again after another window took it.
  void Raise();

  bool Answered() const { return answered_; }
  MessageBoxAnswer Answer() const { return answer_; }
  size_t FocusedButton() const { return focused_; }
  // The text as laid out (one entry a line) and the caption as drawn.
  const std::vector<std::string>& Lines() const { return lines_; }
  const std::string& Caption() const { return caption_; }

 private:
  struct Button {
    Rect rect;
    std::string label;
    MessageBoxAnswer answer;
  };

  struct Metrics;

  SdlMessageBox(SDL_Window* window,
                std::unique_ptr<SdlSurfaceCanvas> buffer,
                std::vector<std::string> lines,
                int32_t line_height,
                std::string caption,
                std::vector<Button> buttons,
                double scale);
  void Paint();
  void PaintButton(const Button& button, bool focused, const Metrics& metrics);
  void Finish(MessageBoxAnswer answer);
  const Button* ButtonAt(int32_t x, int32_t y) const;

  SDL_Window* window_;
  std::unique_ptr<SdlSurfaceCanvas> buffer_;
  // The text as laid out to fit, one entry a line.
  std::vector<std::string> lines_;
  int32_t line_height_;
  std::string caption_;
  std::vector<Button> buttons_;
  const double scale_;
  const Button* pressed_ = nullptr;
  size_t focused_ = 0;
  bool answered_ = false;
  MessageBoxAnswer answer_ = MessageBoxAnswer::kCancel;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_SDL_MESSAGE_BOX_H_
