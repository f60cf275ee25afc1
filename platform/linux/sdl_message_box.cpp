/*
 * Builds a borderless message box over SDL and answers it from events the owner's loop passes in.
 * Create fits the text and caption to the owner's display, lays out one or two buttons, centres
 * the box on the owner clamped to that display, paints it and shows it. OnKeyDown, OnMouseButton
 * and OnCloseRequest change the focus or pressed button and repaint, or end the box through
 * Finish. Paint draws only into the off-screen buffer; nothing reaches the screen until Present
 * copies it. Finish keeps the first answer and hides the window, which only the destructor
 * destroys.
 */
#include "platform/linux/sdl_message_box.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/linux/font_library.h"
#include "platform/linux/text_fit.h"

namespace platform {
namespace {

// Colours as configured elsewhere in the program: 0x00BBGGRR.
constexpr Colour kFace = 0xF0F0F0;
constexpr Colour kFrame = 0x707070;
constexpr Colour kCaptionBar = 0x7A5A3C;
constexpr Colour kCaptionText = 0xFFFFFF;
constexpr Colour kText = 0x000000;
constexpr Colour kButtonFace = 0xE1E1E1;
constexpr Colour kButtonFrame = 0xADADAD;
constexpr Colour kFocusFrame = 0xD77800;

}  // namespace

// Every length of a box at its scale; at scale 1, a 96 dpi display's.
struct SdlMessageBox::Metrics {
  // ringWidth is held at one pixel or more so the focus ring stays visible at small scales; At
  // alone would give At(1, 0.4) = 0.
  explicit Metrics(double scale)
      : boxWidth(At(380, scale)),
        captionHeight(At(28, scale)),
        captionPadding(At(10, scale)),
        margin(At(18, scale)),
        buttonWidth(At(88, scale)),
        buttonHeight(At(28, scale)),
        buttonGap(At(10, scale)),
        ringInset(At(3, scale)),
        ringWidth(std::max(1, At(1, scale))),
        text{"Arial", At(16, scale), 400},
        caption{"Arial", At(16, scale), 700} {}

  // Rounds to the nearest pixel: At(3, 1.25) is lround(3.75) = 4, and At(380, 1.5) is 570.
  static int32_t At(int32_t value, double scale) {
    return static_cast<int32_t>(std::lround(value * scale));
  }
  // Everything of a box but its text.
  int32_t ChromeHeight() const {
    // Caption bar, the margins above and below the text, the button row and the margin under it;
    // at scale 1 that is 28 + 18 + 18 + 28 + 18 = 110.
    return captionHeight + margin + margin + buttonHeight + margin;
  }
  Rect TextRect(int32_t box_width, int32_t text_height) const {
    // Inset by one margin on each side and starting one margin below the caption bar, so at scale
    // 1 the first line's top is 46.
    return {margin, captionHeight + margin, box_width - margin,
            captionHeight + margin + text_height};
  }

  int32_t boxWidth;
  int32_t captionHeight;
  int32_t captionPadding;
  int32_t margin;
  int32_t buttonWidth;
  int32_t buttonHeight;
  int32_t buttonGap;
  int32_t ringInset;
  int32_t ringWidth;
  FontSpec text;
  FontSpec caption;
};

namespace {

// The display the owner is on; the primary one, or no bound at all, when
// SDL cannot tell.
SDL_Rect DisplayBounds(SDL_Window* owner) {
  SDL_Rect bounds{0, 0, 0, 0};
  int index = SDL_GetWindowDisplayIndex(owner);
  // A window whose display SDL cannot name is treated as being on the primary display.
  if (index < 0)
    index = 0;
  // A failed query or an empty display gives a 32768-pixel square at the origin in its place.
  if (SDL_GetDisplayBounds(index, &bounds) != 0 || bounds.w <= 0 ||
      bounds.h <= 0)
    bounds = {0, 0, 1 << 15, 1 << 15};
  return bounds;
}

// An empty path is rejected before any stat call, and a folder or other non-regular file does not
// count.
bool IsExistingFile(const std::string& path) {
  struct stat status{};
  return !path.empty() && ::stat(path.c_str(), &status) == 0 &&
         S_ISREG(status.st_mode);
}

// A note that sends the user to a log must name one that is there to be
// read: a run whose log could not be written says the lines are not shown.
std::string OverflowNote(int hidden, const std::string& full_text_log) {
  // One hidden line gives "(1 more line not shown)"; three, with a log that exists, "(3 more lines
  // in the log: <path>)".
  const std::string count =
      std::to_string(hidden) + (hidden == 1 ? " more line" : " more lines");
  if (!IsExistingFile(full_text_log))
    return "(" + count + " not shown)";
  return "(" + count + " in the log: " + full_text_log + ")";
}

// Without a font, or when TTF cannot size the line, the width is guessed as bytes times
// fallback_width: 10 bytes at 8 give 80. An empty line measures 0 either way.
TextMeasure MeasureWith(TTF_Font* font, int32_t fallback_width) {
  return [font, fallback_width](const std::string& line) {
    int w = 0;
    int h = 0;
    if (font == nullptr || line.empty() ||
        TTF_SizeUTF8(font, line.c_str(), &w, &h) != 0)
      return static_cast<int32_t>(line.size()) * fallback_width;
    return static_cast<int32_t>(w);
  };
}

// Keeps a box of `size` whole on the display: a box centred on a window
// near an edge would reach past it.
int32_t Clamp(int32_t position, int32_t size, int32_t start, int32_t extent) {
  // The min keeps the far edge on the display and the max then keeps the near edge, so a box
  // larger than the display is pinned to its start. Position 1900, size 380 on a 1920-wide display
  // from 0 gives min(1900, 1540) = 1540.
  return std::max(start, std::min(position, start + extent - size));
}

}  // namespace

std::unique_ptr<SdlMessageBox> SdlMessageBox::Create(
    SDL_Window* owner,
    const std::string& text,
    const std::string& caption,
    MessageBoxButtons buttons,
    const std::string& full_text_log,
    double scale) {
  const Metrics metrics(scale);
  // At most nine tenths of the display either way, so the caption and the
  // buttons always stay on it; what does not fit is cut, and the note
  // says where the rest is.
  const SDL_Rect display = DisplayBounds(owner);
  // At scale 1 on a 400-pixel-wide display this is min(380, 360) = 360.
  const int32_t box_width = std::min(metrics.boxWidth, display.w * 9 / 10);
  // Never below 1, so fitting is not handed a zero or negative width on a very narrow display.
  const int32_t text_width = std::max(box_width - 2 * metrics.margin, 1);
  TTF_Font* font = OpenFont(metrics.text);
  const int32_t line_height = font != nullptr
                                  ? std::max(TTF_FontLineSkip(font), 1)
                                  : metrics.text.height;
  // At least one line's height, so even a display shorter than the chrome leaves room for one line
  // of text.
  const int32_t max_text_height =
      std::max(display.h * 9 / 10 - metrics.ChromeHeight(), line_height);
  // The per-byte guess for unmeasurable text: half the font height, 8 pixels at scale 1.
  const int32_t char_width = std::max(metrics.text.height / 2, 1);
  // The line limit is the height divided by the line height: 862 / 18 leaves 47 lines on a
  // 1080-pixel display at scale 1.
  const FittedText fitted =
      FitText(text, text_width, max_text_height / line_height,
              MeasureWith(font, char_width), [&full_text_log](int hidden) {
                return OverflowNote(hidden, full_text_log);
              });
  // The bold caption font measures the caption, which must fit between the caption padding on each
  // side: 380 - 20 = 360 at scale 1.
  const std::string shown_caption =
      FitLine(caption, box_width - 2 * metrics.captionPadding,
              MeasureWith(OpenFont(metrics.caption), char_width));
  // Drawn line by line as laid out here: wrapping again while drawing
  // could break a line the fitting counted as one.
  const int32_t text_height =
      static_cast<int32_t>(fitted.lines.size()) * line_height;
  // Equal to ChromeHeight plus the text: three 18-pixel lines at scale 1 give 46 + 54 + 18 + 28 +
  // 18 = 164.
  const int32_t height = metrics.TextRect(box_width, text_height).bottom +
                         metrics.margin + metrics.buttonHeight +
                         metrics.margin;
  // kOk keeps OK alone, kRetryCancel gives Retry and Cancel, and any other kind gives OK and
  // Cancel; each rect is set below.
  std::vector<Button> row{{{}, "OK", MessageBoxAnswer::kOk}};
  if (buttons == MessageBoxButtons::kRetryCancel)
    row.front() = {{}, "Retry", MessageBoxAnswer::kRetry};
  if (buttons != MessageBoxButtons::kOk)
    row.push_back({{}, "Cancel", MessageBoxAnswer::kCancel});
  const int32_t count = static_cast<int32_t>(row.size());
  // Centres the row: two buttons at scale 1 give (380 - 176 - 10) / 2 = 97, so they span 97 to 185
  // and 195 to 283.
  int32_t left = (box_width - count * metrics.buttonWidth -
                  (count - 1) * metrics.buttonGap) /
                 2;
  const int32_t top = height - metrics.margin - metrics.buttonHeight;
  for (Button& button : row) {
    button.rect = {left, top, left + metrics.buttonWidth,
                   top + metrics.buttonHeight};
    left += metrics.buttonWidth + metrics.buttonGap;
  }

  int32_t ox = 0, oy = 0, ow = 0, oh = 0;
  SDL_GetWindowPosition(owner, &ox, &oy);
  SDL_GetWindowSize(owner, &ow, &oh);
  const int32_t x =
      Clamp(ox + (ow - box_width) / 2, box_width, display.x, display.w);
  const int32_t y = Clamp(oy + (oh - height) / 2, height, display.y, display.h);
  // Created hidden so nothing shows before the first paint; the title is the whole caption, while
  // the painted caption is the fitted one.
  SDL_Window* window = SDL_CreateWindow(
      caption.c_str(), x, y, box_width, height,
      SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR);
  // ShowMessageBox takes a null box as kCancel.
  if (!window) {
    std::fprintf(stderr, "Could not open a message box: %s\n", SDL_GetError());
    return nullptr;
  }
  SDL_Surface* surface = SdlSurfaceCanvas::CreateSurface(box_width, height);
  if (!surface) {
    // The window is destroyed here because no box exists yet to own it.
    SDL_DestroyWindow(window);
    return nullptr;
  }
  std::unique_ptr<SdlMessageBox> box(new SdlMessageBox(
      window, std::make_unique<SdlSurfaceCanvas>(surface, true), fitted.lines,
      line_height, shown_caption, std::move(row), scale));
  // Transient for the owner, so desktops keep it above and group them.
  SDL_SetWindowModalFor(window, owner);
  // Painted before it is shown, so the first frame on the screen is complete.
  box->Paint();
  SDL_ShowWindow(window);
  box->Raise();
  box->Present();
  return box;
}

SdlMessageBox::SdlMessageBox(SDL_Window* window,
                             std::unique_ptr<SdlSurfaceCanvas> buffer,
                             std::vector<std::string> lines,
                             int32_t line_height,
                             std::string caption,
                             std::vector<Button> buttons,
                             double scale)
    : window_(window),
      buffer_(std::move(buffer)),
      lines_(std::move(lines)),
      line_height_(line_height),
      caption_(std::move(caption)),
      buttons_(std::move(buttons)),
      scale_(scale) {}

SdlMessageBox::~SdlMessageBox() {
  SDL_DestroyWindow(window_);
}

// Redraws the whole buffer every time; callers follow it with Present to show the change.
void SdlMessageBox::Paint() {
  const Metrics metrics(scale_);
  SdlSurfaceCanvas& canvas = *buffer_;
  const int32_t width = canvas.Width();
  const int32_t height = canvas.Height();
  canvas.Rectangle({0, 0, width, height}, kFrame, kFace);
  canvas.Rectangle({0, 0, width, metrics.captionHeight}, kCaptionBar,
                   kCaptionBar);
  // Centres the caption in its bar by font height: (28 - 16) / 2 = 6 at scale 1.
  const int32_t caption_top =
      (metrics.captionHeight - metrics.caption.height) / 2;
  canvas.DrawText(caption_,
                  {metrics.captionPadding, caption_top,
                   width - metrics.captionPadding, metrics.captionHeight},
                  metrics.caption, kCaptionText, 0);
  const Rect text = metrics.TextRect(
      width, static_cast<int32_t>(lines_.size()) * line_height_);
  for (size_t i = 0; i < lines_.size(); ++i) {
    // Each line gets its own band from the laid-out list: the third sits at 46 + 2 * 18 = 82 at
    // scale 1.
    const int32_t top = text.top + static_cast<int32_t>(i) * line_height_;
    // Clipped at the frame, not at the text's width: a line laid out to
    // the last pixel may draw a pixel wider than it measured.
    canvas.DrawText(lines_[i], {text.left, top, width - 1, top + line_height_},
                    metrics.text, kText, 0);
  }
  for (size_t i = 0; i < buttons_.size(); ++i)
    PaintButton(buttons_[i], i == focused_, metrics);
}

void SdlMessageBox::PaintButton(const Button& button,
                                bool focused,
                                const Metrics& metrics) {
  SdlSurfaceCanvas& canvas = *buffer_;
  const Rect& r = button.rect;
  // pressed_ is compared by address, so it is only valid while buttons_ keeps its elements where
  // they are; a held button takes the frame colour as its face.
  const Colour face = &button == pressed_ ? kButtonFrame : kButtonFace;
  canvas.Rectangle(r, focused ? kFocusFrame : kButtonFrame, face);
  if (focused) {
    // The ring inside the frame: where Enter goes, seen at a glance.
    const int32_t in = metrics.ringInset;
    const int32_t ring = metrics.ringWidth;
    // A solid ring-coloured rectangle, then one in the face colour ringWidth further in, leaves a
    // ring ringWidth wide starting ringInset inside the frame.
    canvas.Rectangle({r.left + in, r.top + in, r.right - in, r.bottom - in},
                     kFocusFrame, kFocusFrame);
    canvas.Rectangle({r.left + in + ring, r.top + in + ring,
                      r.right - in - ring, r.bottom - in - ring},
                     face, face);
  }
  const int32_t text_top = r.top + (r.Height() - metrics.text.height) / 2;
  canvas.DrawText(button.label, {r.left, text_top, r.right, r.bottom},
                  metrics.text, kText, kTextCenter | kTextWordBreak);
}

void SdlMessageBox::Present() {
  SDL_Surface* screen = SDL_GetWindowSurface(window_);
  if (!screen)
    return;
  SDL_BlitSurface(buffer_->surface(), nullptr, screen, nullptr);
  SDL_UpdateWindowSurface(window_);
}

void SdlMessageBox::Raise() {
  SDL_RaiseWindow(window_);
}

void SdlMessageBox::OnKeyDown(SDL_Keycode key, bool shift) {
  // Enter, keypad Enter and Space pick the focused button; Escape answers as closing the box
  // would.
  if (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE) {
    Finish(buttons_[focused_].answer);
  } else if (key == SDLK_ESCAPE) {
    OnCloseRequest();
  } else if (key == SDLK_TAB) {
    const size_t count = buttons_.size();
    // Adding count - 1 steps back without going below zero: two buttons, focus 0, Shift+Tab gives
    // (0 + 1) % 2 = 1.
    focused_ = (focused_ + (shift ? count - 1 : 1)) % count;
    Paint();
    Present();
  }
}

void SdlMessageBox::OnCloseRequest() {
  // With two buttons closing means Cancel; a lone OK box answers OK.
  Finish(buttons_.size() > 1 ? MessageBoxAnswer::kCancel
                             : MessageBoxAnswer::kOk);
}

const SdlMessageBox::Button* SdlMessageBox::ButtonAt(int32_t x,
                                                     int32_t y) const {
  for (const Button& button : buttons_) {
    const Rect& r = button.rect;
    // Right and bottom edges are exclusive, and the first button containing the point wins.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
      return &button;
  }
  return nullptr;
}

void SdlMessageBox::OnMouseButton(const SDL_MouseButtonEvent& event) {
  if (event.button != SDL_BUTTON_LEFT)
    return;
  const Button* button = ButtonAt(event.x, event.y);
  // A click counts only when press and release land on the same button; releasing elsewhere just
  // clears the pressed face in the repaint below.
  if (event.type == SDL_MOUSEBUTTONDOWN) {
    pressed_ = button;
  } else {
    const bool clicked = button && button == pressed_;
    pressed_ = nullptr;
    if (clicked) {
      Finish(button->answer);
      return;
    }
  }
  Paint();
  Present();
}

void SdlMessageBox::Finish(MessageBoxAnswer answer) {
  // Only the first answer is kept, so a close request or key arriving after an answer changes
  // nothing.
  if (answered_)
    return;
  answered_ = true;
  answer_ = answer;
  // Hidden, not destroyed: the owner's loop reads Answered and Answer before it drops the box.
  SDL_HideWindow(window_);
}

}  // namespace platform
