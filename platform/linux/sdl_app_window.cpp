// The main window over SDL2. One loop serves the window, its timers and any
// open message boxes; nested loops (a message box asked from a key press or
// a timer callback) use the same pump, so painting and timers never stop.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/app_window.h"
#include "platform/linux/pointer_state.h"
#include "platform/linux/sdl_message_box.h"
#include "platform/linux/sdl_surface_canvas.h"
#include "platform/common/timer_schedule.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_event_wait.h"
#include "platform/linux/xlib_functions.h"

namespace platform {
namespace {

// More dirty rectangles than this are painted as their bounding box.
constexpr size_t kMaxDirtyRects = 8;
// How often a drag follows the pointer when the desktop sends no motion.
constexpr int64_t kDragPollMs = 10;
constexpr uint32_t kBlack = 0xFF000000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The desktop the environment names, as SDL's driver name. SDL would fall
// back to an invisible display when the named one cannot be reached; a
// program that runs unseen on a desktop is worse than one that says it
// cannot open its window, so the choice is made here. Without any desktop
// an invisible display lets an unattended run (and the tests) go through.
const char* ChooseVideoDriver() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (x11 && *x11)
    return "x11";
  if (wayland && *wayland)
    return "wayland";
  return "offscreen";
}

Rect Union(const Rect& a, const Rect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top),
          std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

Rect Clip(const Rect& rect, int32_t width, int32_t height) {
  return {std::max(rect.left, 0), std::max(rect.top, 0),
          std::min(rect.right, width), std::min(rect.bottom, height)};
}

int KeyOf(SDL_Keycode key) {
  switch (key) {
    case SDLK_ESCAPE:
      return kKeyEscape;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kKeyReturn;
    default:
      return kKeyOther;
  }
}

class SdlAppWindow : public AppWindow {
 public:
  SdlAppWindow(SDL_Window* window,
               std::unique_ptr<SdlSurfaceCanvas> buffer,
               AppWindowHandler* handler,
               double scale)
      : window_(window),
        id_(SDL_GetWindowID(window)),
        buffer_(std::move(buffer)),
        handler_(handler),
        scale_(scale),
        x11_wait_(X11EventWait::Create(window)),
        wake_event_(x11_wait_ ? static_cast<uint32_t>(-1)
                              : SDL_RegisterEvents(1)) {}
  ~SdlAppWindow() override { Destroy(); }

  void SetTimer(int id,
                int period_ms,
                std::function<void()> callback) override {
    if (!destroyed_)
      timers_.Set(id, period_ms, std::move(callback), NowMs());
  }
  void KillTimer(int id) override { timers_.Kill(id); }
  void WakeTimer(int id) override;
  void Invalidate(const Rect& rect) override;
  void Update() override;
  MessageBoxAnswer ShowMessageBox(const std::string& text,
                                  const std::string& caption,
                                  MessageBoxButtons buttons) override;
  void Destroy() override;
  bool IsDestroyed() const override { return destroyed_; }
  double Scale() const override { return scale_; }

  void Show() override;
  void RunLoop() override {
    while (!destroyed_)
      PumpOnce();
  }
  Rect ScreenRect() const override;
  void SetFullTextLog(const std::string& path) override {
    full_text_log_ = path;
  }

 private:
  struct Drag {
    bool active = false;
    int32_t pointer_x = 0, pointer_y = 0;
    int32_t window_x = 0, window_y = 0;
  };

  void PumpOnce();
  int64_t WaitLimit() const;
  // Waits for input or the next deadline and dispatches what came.
  void WaitOnX11(int64_t limit);
  void WaitOnSdl(int64_t limit);
  void Dispatch(const SDL_Event& event);
  void OnWindowEvent(const SDL_WindowEvent& event);
  void OnKeyDown(const SDL_KeyboardEvent& event);
  void OnMouseButton(const SDL_MouseButtonEvent& event);
  void OnMouseMotion(const SDL_MouseMotionEvent& event);
  // Paints the whole window now: what a closed box covered is not left on
  // the screen while the caller goes on without the loop.
  void PaintWhole();
  SdlMessageBox* BoxFor(uint32_t window_id) const;
  void StartDrag(const SDL_MouseButtonEvent& event);
  void FollowDrag();
  void Present(const std::vector<Rect>& rects);

  SDL_Window* window_;
  uint32_t id_;
  std::unique_ptr<SdlSurfaceCanvas> buffer_;
  AppWindowHandler* handler_;
  const double scale_;
  TimerSchedule timers_;
  std::vector<Rect> dirty_;
  // Open boxes, innermost last; each is owned by its ShowMessageBox frame.
  std::vector<SdlMessageBox*> boxes_;
  Drag drag_;
  // The primary button went down on one of the owner's controls.
  bool control_pressed_ = false;
  bool shown_ = false;
  bool destroyed_ = false;
  // Timers other threads asked to fall due (WakeTimer), and what wakes a
  // waiting loop for them: the X11 wait's own descriptor, else an SDL
  // event ((Uint32)-1 when SDL has no event left).
  TimerWakes wakes_;
  const std::unique_ptr<X11EventWait> x11_wait_;
  const uint32_t wake_event_;
  std::string full_text_log_;
};

void SdlAppWindow::WakeTimer(int id) {
  wakes_.Add(id);
  if (x11_wait_) {
    x11_wait_->Wake();
    return;
  }
  // SDL's queue is thread-safe and an added event ends SDL_WaitEvent*;
  // without an event of our own the loop still finds the wake at its next
  // timer deadline.
  if (wake_event_ != static_cast<uint32_t>(-1)) {
    SDL_Event event{};
    event.type = wake_event_;
    SDL_PushEvent(&event);
  }
}

// The rectangles of `rects` that no other one contains (of equal ones,
// the first): each is painted once.
std::vector<Rect> WithoutContained(const std::vector<Rect>& rects) {
  std::vector<Rect> kept;
  for (size_t i = 0; i < rects.size(); ++i) {
    bool contained = false;
    for (size_t j = 0; j < rects.size() && !contained; ++j) {
      const Rect& a = rects[i];
      const Rect& b = rects[j];
      contained = i != j && b.left <= a.left && b.top <= a.top &&
                  a.right <= b.right && a.bottom <= b.bottom &&
                  (!(a == b) || j < i);
    }
    if (!contained)
      kept.push_back(rects[i]);
  }
  return kept;
}

void SdlAppWindow::Invalidate(const Rect& rect) {
  if (destroyed_)
    return;
  const Rect clipped = Clip(rect, buffer_->Width(), buffer_->Height());
  if (clipped.right <= clipped.left || clipped.bottom <= clipped.top)
    return;
  dirty_.push_back(clipped);
  if (dirty_.size() > kMaxDirtyRects) {
    Rect all = dirty_.front();
    for (const Rect& r : dirty_)
      all = Union(all, r);
    dirty_.assign(1, all);
  }
}

void SdlAppWindow::Update() {
  if (destroyed_ || dirty_.empty())
    return;
  std::vector<Rect> rects = WithoutContained(dirty_);
  dirty_.clear();
  // Only the dirty rectangles are painted: a moving bar costs the bar, not
  // the background, image and text around it. Each is cleared like a fresh
  // bitmap first, so a paint that draws only part of the window never
  // shows what an earlier paint left there.
  for (const Rect& rect : rects) {
    buffer_->SetClip(rect);
    buffer_->Fill(rect, kBlack);
    handler_->OnPaint(*buffer_);
    if (destroyed_)
      break;
  }
  buffer_->ClearClip();
  if (shown_ && !destroyed_)
    Present(rects);
}

void SdlAppWindow::Present(const std::vector<Rect>& rects) {
  SDL_Surface* screen = SDL_GetWindowSurface(window_);
  if (!screen)
    return;
  std::vector<SDL_Rect> areas;
  for (const Rect& r : rects) {
    SDL_Rect area{r.left, r.top, r.Width(), r.Height()};
    SDL_Rect to = area;
    SDL_BlitSurface(buffer_->surface(), &area, screen, &to);
    areas.push_back(area);
  }
  SDL_UpdateWindowSurfaceRects(window_, areas.data(),
                               static_cast<int>(areas.size()));
}

void SdlAppWindow::Show() {
  if (destroyed_)
    return;
  Invalidate({0, 0, buffer_->Width(), buffer_->Height()});
  Update();  // paints into the buffer only: the window is not shown yet
  SDL_ShowWindow(window_);
  SDL_RaiseWindow(window_);
  shown_ = true;
  Present({{0, 0, buffer_->Width(), buffer_->Height()}});
}

Rect SdlAppWindow::ScreenRect() const {
  int32_t x = 0, y = 0, w = 0, h = 0;
  if (!destroyed_) {
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
  }
  return {x, y, x + w, y + h};
}

void SdlAppWindow::Destroy() {
  if (destroyed_)
    return;
  destroyed_ = true;
  // As a destroyed window's timers would: none fires any more.
  timers_.Clear();
  dirty_.clear();
  drag_.active = false;
  SDL_DestroyWindow(window_);
  window_ = nullptr;
}

MessageBoxAnswer SdlAppWindow::ShowMessageBox(const std::string& text,
                                              const std::string& caption,
                                              MessageBoxButtons buttons) {
  if (destroyed_)
    return MessageBoxAnswer::kCancel;
  std::unique_ptr<SdlMessageBox> box = SdlMessageBox::Create(
      window_, text, caption, buttons, full_text_log_, scale_);
  if (!box) {
    // Nobody can answer: the safe answer leaves the run as it is.
    return MessageBoxAnswer::kCancel;
  }
  drag_.active = false;
  control_pressed_ = false;
  boxes_.push_back(box.get());
  while (!box->Answered() && !destroyed_)
    PumpOnce();
  boxes_.erase(std::find(boxes_.begin(), boxes_.end(), box.get()));
  const MessageBoxAnswer answer =
      destroyed_ ? MessageBoxAnswer::kCancel : box->Answer();
  box.reset();
  if (!boxes_.empty())
    boxes_.back()->Raise();
  else if (!destroyed_)
    SDL_RaiseWindow(window_);
  // Without a compositor the box's pixels stay where it was until the
  // window paints there again, and a caller that works on without the
  // loop (the uninstaller's removal) would leave them for its whole run.
  PaintWhole();
  return answer;
}

void SdlAppWindow::PaintWhole() {
  if (destroyed_)
    return;
  Invalidate({0, 0, buffer_->Width(), buffer_->Height()});
  Update();
}

int64_t SdlAppWindow::WaitLimit() const {
  if (!dirty_.empty())
    return 0;
  int64_t limit = timers_.TimeUntilNext(NowMs());
  if (drag_.active && (limit < 0 || limit > kDragPollMs))
    limit = kDragPollMs;
  return limit;
}

void SdlAppWindow::PumpOnce() {
  const int64_t limit = WaitLimit();
  if (x11_wait_)
    WaitOnX11(limit);
  else
    WaitOnSdl(limit);
  if (destroyed_)
    return;
  if (drag_.active)
    FollowDrag();
  wakes_.MakeDue(&timers_, NowMs());
  timers_.RunDue(&NowMs);
  Update();
}

void SdlAppWindow::WaitOnX11(int64_t limit) {
  SDL_Event event;
  // What SDL queued by itself (our own calls on the window report there)
  // is dispatched without waiting; a tick with nothing new costs one look
  // at the connection and one poll instead of SDL's pump.
  const bool queued = SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT,
                                     SDL_LASTEVENT) > 0;
  if (!queued && x11_wait_->Wait(limit))
    SDL_PumpEvents();
  while (!destroyed_ && SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT,
                                       SDL_LASTEVENT) > 0)
    Dispatch(event);
}

void SdlAppWindow::WaitOnSdl(int64_t limit) {
  SDL_Event event;
  const bool got =
      limit < 0 ? SDL_WaitEvent(&event) != 0
                : SDL_WaitEventTimeout(&event, static_cast<int>(limit)) != 0;
  if (got) {
    Dispatch(event);
    while (!destroyed_ && SDL_PollEvent(&event))
      Dispatch(event);
  }
}

void SdlAppWindow::Dispatch(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:  // SDL's own SIGINT and SIGTERM handlers
      handler_->OnInterrupt();
      break;
    case SDL_WINDOWEVENT:
      OnWindowEvent(event.window);
      break;
    case SDL_KEYDOWN:
      OnKeyDown(event.key);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      OnMouseButton(event.button);
      break;
    case SDL_MOUSEMOTION:
      OnMouseMotion(event.motion);
      break;
    default:
      break;
  }
}

SdlMessageBox* SdlAppWindow::BoxFor(uint32_t window_id) const {
  for (SdlMessageBox* box : boxes_) {
    if (box->WindowId() == window_id)
      return box;
  }
  return nullptr;
}

void SdlAppWindow::OnWindowEvent(const SDL_WindowEvent& event) {
  if (SdlMessageBox* box = BoxFor(event.windowID)) {
    if (event.event == SDL_WINDOWEVENT_CLOSE)
      box->OnCloseRequest();
    else if (event.event == SDL_WINDOWEVENT_EXPOSED)
      box->Present();
    return;
  }
  if (event.windowID != id_)
    return;
  if (event.event == SDL_WINDOWEVENT_LEAVE) {
    handler_->OnPointerMove(-1, -1);
  } else if (event.event == SDL_WINDOWEVENT_CLOSE) {
    // Like the keys, a close request belongs to the open box: the owner
    // must not ask a second question behind the first.
    if (boxes_.empty())
      handler_->OnCloseRequest();
    else
      boxes_.back()->Raise();
  } else if (event.event == SDL_WINDOWEVENT_EXPOSED ||
             event.event == SDL_WINDOWEVENT_RESTORED) {
    Invalidate({0, 0, buffer_->Width(), buffer_->Height()});
  } else if (event.event == SDL_WINDOWEVENT_FOCUS_GAINED && !boxes_.empty()) {
    boxes_.back()->Raise();  // the owner may not take the keyboard from it
  }
}

void SdlAppWindow::OnKeyDown(const SDL_KeyboardEvent& event) {
  if (event.repeat)
    return;  // a held key acts once
  // While a box is open, every key of ours belongs to the innermost box.
  if (!boxes_.empty()) {
    boxes_.back()->OnKeyDown(event.keysym.sym,
                             (event.keysym.mod & KMOD_SHIFT) != 0);
    return;
  }
  // Keys reach us only while one of our windows has the keyboard, but SDL
  // names the window only after it has settled a focus change, so a key
  // typed right after the focus moved carries no window.
  if (event.windowID == id_ || event.windowID == 0)
    handler_->OnKeyDown(KeyOf(event.keysym.sym));
}

void SdlAppWindow::OnMouseButton(const SDL_MouseButtonEvent& event) {
  if (SdlMessageBox* box = BoxFor(event.windowID)) {
    box->OnMouseButton(event);
    return;
  }
  if (event.windowID != id_ || !boxes_.empty() ||
      event.button != SDL_BUTTON_LEFT)
    return;
  const bool on_control = handler_->IsControlAt(event.x, event.y);
  if (event.type == SDL_MOUSEBUTTONDOWN) {
    control_pressed_ = on_control;
    if (!on_control)
      StartDrag(event);
  } else if (control_pressed_) {
    control_pressed_ = false;
    if (on_control)
      handler_->OnControlClick(event.x, event.y);
  } else if (drag_.active) {
    FollowDrag();
    drag_.active = false;
  }
}

void SdlAppWindow::OnMouseMotion(const SDL_MouseMotionEvent& event) {
  if (event.windowID != id_)
    return;
  if (drag_.active)
    FollowDrag();
  else if (boxes_.empty())
    handler_->OnPointerMove(event.x, event.y);
}

// The press point comes from the event (the window has not moved yet when
// it was pressed, even if the event is handled late); later positions are
// read from the desktop, because the window moves under the pointer and
// event coordinates relative to it are no use. This works with or without
// a window manager.
void SdlAppWindow::StartDrag(const SDL_MouseButtonEvent& event) {
  drag_.active = true;
  SDL_GetWindowPosition(window_, &drag_.window_x, &drag_.window_y);
  drag_.pointer_x = drag_.window_x + event.x;
  drag_.pointer_y = drag_.window_y + event.y;
}

void SdlAppWindow::FollowDrag() {
  // The move comes first even when the button is already up: events and
  // the release may arrive together, and the window belongs where the
  // pointer let go.
  const PointerState pointer = QueryPointer(window_);
  if (!pointer.primary_held)
    drag_.active = false;
  const int32_t to_x = drag_.window_x + pointer.x - drag_.pointer_x;
  const int32_t to_y = drag_.window_y + pointer.y - drag_.pointer_y;
  int32_t now_x = 0, now_y = 0;
  SDL_GetWindowPosition(window_, &now_x, &now_y);
  if (to_x != now_x || to_y != now_y)
    SDL_SetWindowPosition(window_, to_x, to_y);
}

}  // namespace

bool InitWindowSystem(const std::string& app_class, std::string* error) {
  if (!app_class.empty()) {
    // Read by the X11 backend when it connects; a value from the caller's
    // environment wins.
    setenv("SDL_VIDEO_X11_WMCLASS", app_class.c_str(), 0);
    SDL_SetHint(SDL_HINT_APP_NAME, app_class.c_str());
  }
  // A software surface is all this window needs; an accelerated one costs
  // idle CPU and recreates the window.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // An installer is an ordinary window; turning the desktop's compositor
  // off for it (SDL's default, meant for games) would only cost the rest.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (!std::getenv("SDL_VIDEODRIVER"))
    SDL_SetHint(SDL_HINT_VIDEODRIVER, ChooseVideoDriver());
  TolerateX11ProtocolErrors();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    if (error) {
      *error = SDL_GetError();
      // SDL says only that its driver is not available.
      const std::string missing = UnloadableX11Library();
      if (error->find("x11") != std::string::npos && !missing.empty())
        *error += ": the X client library " + missing + " cannot be loaded";
    }
    return false;
  }
  SDL_StopTextInput();
  return true;
}

void ShutdownWindowSystem() {
  SDL_Quit();
}

bool PrimaryScreenSize(int32_t* width, int32_t* height) {
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(0, &bounds) != 0)
    return false;
  *width = bounds.w;
  *height = bounds.h;
  return true;
}

std::unique_ptr<AppWindow> AppWindow::Create(const AppWindowOptions& options,
                                             AppWindowHandler* handler,
                                             std::string* error) {
  SDL_Window* window = SDL_CreateWindow(
      options.title.c_str(), options.x, options.y, options.width,
      options.height, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
  SDL_Surface* buffer =
      window ? SdlSurfaceCanvas::CreateSurface(options.width, options.height)
             : nullptr;
  if (!buffer) {
    if (error)
      *error = SDL_GetError();
    if (window)
      SDL_DestroyWindow(window);
    return nullptr;
  }
  if (!options.icon.Empty()) {
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint32_t*>(options.icon.pixels.data()), options.icon.width,
        options.icon.height, 32, options.icon.width * 4,
        SDL_PIXELFORMAT_ARGB8888);
    if (icon) {
      SDL_SetWindowIcon(window, icon);
      SDL_FreeSurface(icon);
    }
  }
  return std::make_unique<SdlAppWindow>(
      window, std::make_unique<SdlSurfaceCanvas>(buffer, true), handler,
      options.scale > 0 ? options.scale : 1.0);
}

}  // namespace platform
