#include "platform/linux/sdl_message_box.h"

#include <algorithm>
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
constexpr Colour kDefaultFrame = 0xD77800;

constexpr int32_t kBoxWidth = 380;
constexpr int32_t kCaptionHeight = 28;
constexpr int32_t kMargin = 18;
constexpr int32_t kButtonWidth = 88;
constexpr int32_t kButtonHeight = 28;
constexpr int32_t kButtonGap = 10;

const FontSpec& TextFont() {
  static const FontSpec font{"Arial", 16, 400};
  return font;
}

const FontSpec& CaptionFont() {
  static const FontSpec font{"Arial", 16, 700};
  return font;
}

Rect TextRect(int32_t box_width, int32_t text_height) {
  return {kMargin, kCaptionHeight + kMargin, box_width - kMargin,
          kCaptionHeight + kMargin + text_height};
}

// Everything of a box but its text.
constexpr int32_t kChromeHeight =
    kCaptionHeight + kMargin + kMargin + kButtonHeight + kMargin;

// The display the owner is on; the primary one, or no bound at all, when
// SDL cannot tell.
SDL_Rect DisplayBounds(SDL_Window* owner) {
  SDL_Rect bounds{0, 0, 0, 0};
  int index = SDL_GetWindowDisplayIndex(owner);
  if (index < 0)
    index = 0;
  if (SDL_GetDisplayBounds(index, &bounds) != 0 || bounds.w <= 0 ||
      bounds.h <= 0)
    bounds = {0, 0, 1 << 15, 1 << 15};
  return bounds;
}

std::string OverflowNote(int hidden, const std::string& full_text_log) {
  const std::string count =
      std::to_string(hidden) + (hidden == 1 ? " more line" : " more lines");
  if (full_text_log.empty())
    return "(" + count + " not shown)";
  return "(" + count + " in the log: " + full_text_log + ")";
}

// Keeps a box of `size` whole on the display: a box centred on a window
// near an edge would reach past it.
int32_t Clamp(int32_t position, int32_t size, int32_t start, int32_t extent) {
  return std::max(start, std::min(position, start + extent - size));
}

}  // namespace

std::unique_ptr<SdlMessageBox> SdlMessageBox::Create(
    SDL_Window* owner,
    const std::string& text,
    const std::string& caption,
    MessageBoxButtons buttons,
    const std::string& full_text_log) {
  // At most nine tenths of the display either way, so the caption and the
  // buttons always stay on it; what does not fit is cut, and the note
  // says where the rest is.
  const SDL_Rect display = DisplayBounds(owner);
  const int32_t box_width = std::min(kBoxWidth, display.w * 9 / 10);
  const int32_t text_width = std::max(box_width - 2 * kMargin, 1);
  TTF_Font* font = OpenFont(TextFont());
  const int32_t line_height =
      font != nullptr ? std::max(TTF_FontLineSkip(font), 1) : TextFont().height;
  const int32_t max_text_height =
      std::max(display.h * 9 / 10 - kChromeHeight, line_height);
  const TextMeasure measure = [font](const std::string& line) {
    int w = 0;
    int h = 0;
    if (font == nullptr || line.empty() ||
        TTF_SizeUTF8(font, line.c_str(), &w, &h) != 0)
      return static_cast<int32_t>(line.size()) * 8;
    return static_cast<int32_t>(w);
  };
  const FittedText fitted =
      FitText(text, text_width, max_text_height / line_height, measure,
              [&full_text_log](int hidden) {
                return OverflowNote(hidden, full_text_log);
              });
  // Drawn line by line as laid out here: wrapping again while drawing
  // could break a line the fitting counted as one.
  const int32_t text_height =
      static_cast<int32_t>(fitted.lines.size()) * line_height;
  const int32_t height = TextRect(box_width, text_height).bottom + kMargin +
                         kButtonHeight + kMargin;
  std::vector<Button> row{{{}, "OK", MessageBoxAnswer::kOk}};
  if (buttons == MessageBoxButtons::kRetryCancel)
    row.front() = {{}, "Retry", MessageBoxAnswer::kRetry};
  if (buttons != MessageBoxButtons::kOk)
    row.push_back({{}, "Cancel", MessageBoxAnswer::kCancel});
  const int32_t count = static_cast<int32_t>(row.size());
  int32_t left =
      (box_width - count * kButtonWidth - (count - 1) * kButtonGap) / 2;
  const int32_t top = height - kMargin - kButtonHeight;
  for (Button& button : row) {
    button.rect = {left, top, left + kButtonWidth, top + kButtonHeight};
    left += kButtonWidth + kButtonGap;
  }

  int32_t ox = 0, oy = 0, ow = 0, oh = 0;
  SDL_GetWindowPosition(owner, &ox, &oy);
  SDL_GetWindowSize(owner, &ow, &oh);
  const int32_t x =
      Clamp(ox + (ow - box_width) / 2, box_width, display.x, display.w);
  const int32_t y = Clamp(oy + (oh - height) / 2, height, display.y, display.h);
  SDL_Window* window = SDL_CreateWindow(
      caption.c_str(), x, y, box_width, height,
      SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR);
  if (!window) {
    std::fprintf(stderr, "Could not open a message box: %s\n", SDL_GetError());
    return nullptr;
  }
  SDL_Surface* surface = SdlSurfaceCanvas::CreateSurface(box_width, height);
  if (!surface) {
    SDL_DestroyWindow(window);
    return nullptr;
  }
  std::unique_ptr<SdlMessageBox> box(new SdlMessageBox(
      window, std::make_unique<SdlSurfaceCanvas>(surface, true), fitted.lines,
      line_height, caption, std::move(row)));
  // Transient for the owner, so desktops keep it above and group them.
  SDL_SetWindowModalFor(window, owner);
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
                             std::vector<Button> buttons)
    : window_(window),
      buffer_(std::move(buffer)),
      lines_(std::move(lines)),
      line_height_(line_height),
      caption_(std::move(caption)),
      buttons_(std::move(buttons)) {}

SdlMessageBox::~SdlMessageBox() {
  SDL_DestroyWindow(window_);
}

void SdlMessageBox::Paint() {
  SdlSurfaceCanvas& canvas = *buffer_;
  const int32_t width = canvas.Width();
  const int32_t height = canvas.Height();
  canvas.Rectangle({0, 0, width, height}, kFrame, kFace);
  canvas.Rectangle({0, 0, width, kCaptionHeight}, kCaptionBar, kCaptionBar);
  canvas.DrawText(caption_, {10, 6, width - 10, kCaptionHeight}, CaptionFont(),
                  kCaptionText, 0);
  const Rect text =
      TextRect(width, static_cast<int32_t>(lines_.size()) * line_height_);
  for (size_t i = 0; i < lines_.size(); ++i) {
    const int32_t top = text.top + static_cast<int32_t>(i) * line_height_;
    canvas.DrawText(lines_[i], {text.left, top, text.right, top + line_height_},
                    TextFont(), kText, 0);
  }
  for (const Button& button : buttons_) {
    const bool is_default = &button == &buttons_.front();
    canvas.Rectangle(button.rect, is_default ? kDefaultFrame : kButtonFrame,
                     &button == pressed_ ? kButtonFrame : kButtonFace);
    const int32_t text_top =
        button.rect.top + (kButtonHeight - TextFont().height) / 2;
    canvas.DrawText(
        button.label,
        {button.rect.left, text_top, button.rect.right, button.rect.bottom},
        TextFont(), kText, kTextCenter | kTextWordBreak);
  }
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

void SdlMessageBox::OnKeyDown(SDL_Keycode key) {
  if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
    Finish(buttons_.front().answer);
  } else if (key == SDLK_ESCAPE) {
    OnCloseRequest();
  }
}

void SdlMessageBox::OnCloseRequest() {
  Finish(buttons_.size() > 1 ? MessageBoxAnswer::kCancel
                             : MessageBoxAnswer::kOk);
}

const SdlMessageBox::Button* SdlMessageBox::ButtonAt(int32_t x,
                                                     int32_t y) const {
  for (const Button& button : buttons_) {
    const Rect& r = button.rect;
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
      return &button;
  }
  return nullptr;
}

void SdlMessageBox::OnMouseButton(const SDL_MouseButtonEvent& event) {
  if (event.button != SDL_BUTTON_LEFT)
    return;
  const Button* button = ButtonAt(event.x, event.y);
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
  if (answered_)
    return;
  answered_ = true;
  answer_ = answer;
  SDL_HideWindow(window_);
}

}  // namespace platform
