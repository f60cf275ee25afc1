#include "platform/linux/sdl_message_box.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/linux/font_library.h"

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

int32_t TextHeight(const std::string& text, int32_t width) {
  SDL_Surface* lines =
      RenderTextLines(OpenFont(TextFont()), text, kText, kTextWordBreak, width);
  if (!lines)
    return TextFont().height;
  const int32_t height = lines->h;
  SDL_FreeSurface(lines);
  return height;
}

Rect TextRect(int32_t text_height) {
  return {kMargin, kCaptionHeight + kMargin, kBoxWidth - kMargin,
          kCaptionHeight + kMargin + text_height};
}

}  // namespace

std::unique_ptr<SdlMessageBox> SdlMessageBox::Create(
    SDL_Window* owner,
    const std::string& text,
    const std::string& caption,
    MessageBoxButtons buttons) {
  const int32_t text_height = TextHeight(text, kBoxWidth - 2 * kMargin);
  const int32_t height =
      TextRect(text_height).bottom + kMargin + kButtonHeight + kMargin;
  std::vector<Button> row{{{}, "OK", MessageBoxAnswer::kOk}};
  if (buttons == MessageBoxButtons::kRetryCancel)
    row.front() = {{}, "Retry", MessageBoxAnswer::kRetry};
  if (buttons != MessageBoxButtons::kOk)
    row.push_back({{}, "Cancel", MessageBoxAnswer::kCancel});
  const int32_t count = static_cast<int32_t>(row.size());
  int32_t left =
      (kBoxWidth - count * kButtonWidth - (count - 1) * kButtonGap) / 2;
  const int32_t top = height - kMargin - kButtonHeight;
  for (Button& button : row) {
    button.rect = {left, top, left + kButtonWidth, top + kButtonHeight};
    left += kButtonWidth + kButtonGap;
  }

  int32_t ox = 0, oy = 0, ow = 0, oh = 0;
  SDL_GetWindowPosition(owner, &ox, &oy);
  SDL_GetWindowSize(owner, &ow, &oh);
  SDL_Window* window = SDL_CreateWindow(
      caption.c_str(), ox + (ow - kBoxWidth) / 2, oy + (oh - height) / 2,
      kBoxWidth, height,
      SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR);
  if (!window) {
    std::fprintf(stderr, "Could not open a message box: %s\n", SDL_GetError());
    return nullptr;
  }
  SDL_Surface* surface = SdlSurfaceCanvas::CreateSurface(kBoxWidth, height);
  if (!surface) {
    SDL_DestroyWindow(window);
    return nullptr;
  }
  std::unique_ptr<SdlMessageBox> box(new SdlMessageBox(
      window, std::make_unique<SdlSurfaceCanvas>(surface, true), text, caption,
      std::move(row), text_height));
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
                             std::string text,
                             std::string caption,
                             std::vector<Button> buttons,
                             int32_t text_height)
    : window_(window),
      buffer_(std::move(buffer)),
      text_(std::move(text)),
      caption_(std::move(caption)),
      buttons_(std::move(buttons)),
      text_height_(text_height) {}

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
  canvas.DrawText(text_, TextRect(text_height_), TextFont(), kText,
                  kTextWordBreak);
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
