// The modal message box of the window loop: a second borderless window,
// owned by (transient for) the main window and centred on it, drawn by us
// with a caption bar, the text and OK or OK and Cancel. It never runs a loop
// of its own: the main window's loop feeds it events until it is answered.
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
  // and ends with a note of how many lines are left out and, when
  // `full_text_log` is not empty, that they are in that log.
  // nullptr when SDL cannot make the window.
  static std::unique_ptr<SdlMessageBox> Create(
      SDL_Window* owner,
      const std::string& text,
      const std::string& caption,
      MessageBoxButtons buttons,
      const std::string& full_text_log);
  ~SdlMessageBox();
  SdlMessageBox(const SdlMessageBox&) = delete;
  SdlMessageBox& operator=(const SdlMessageBox&) = delete;

  uint32_t WindowId() const { return SDL_GetWindowID(window_); }
  // Enter answers OK, Escape Cancel (OK in a box without Cancel, where
  // there is nothing else to answer).
  void OnKeyDown(SDL_Keycode key);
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

 private:
  struct Button {
    Rect rect;
    std::string label;
    MessageBoxAnswer answer;
  };

  SdlMessageBox(SDL_Window* window,
                std::unique_ptr<SdlSurfaceCanvas> buffer,
                std::vector<std::string> lines,
                int32_t line_height,
                std::string caption,
                std::vector<Button> buttons);
  void Paint();
  void Finish(MessageBoxAnswer answer);
  const Button* ButtonAt(int32_t x, int32_t y) const;

  SDL_Window* window_;
  std::unique_ptr<SdlSurfaceCanvas> buffer_;
  // The text as laid out to fit, one entry a line.
  std::vector<std::string> lines_;
  int32_t line_height_;
  std::string caption_;
  std::vector<Button> buttons_;
  const Button* pressed_ = nullptr;
  bool answered_ = false;
  MessageBoxAnswer answer_ = MessageBoxAnswer::kCancel;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_SDL_MESSAGE_BOX_H_
