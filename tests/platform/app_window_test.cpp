// The window layer on SDL's off-screen driver: no display needed. Input is
// injected as SDL events, which is what the desktop would deliver.
#include "platform/app_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/sdl_message_box.h"
#include "tests/common/temp_folder.h"
#include "tests/platform/wake_check.h"

namespace {

using platform::AppWindow;
using platform::MessageBoxAnswer;
using platform::MessageBoxButtons;

class Handler : public platform::AppWindowHandler {
 public:
  void OnPaint(platform::Canvas& canvas) override {
    ++paints;
    canvas.Rectangle({0, 0, 10, 10}, 0x0000FF, 0x0000FF);
  }
  void OnKeyDown(int key) override { keys.push_back(key); }
  void OnCloseRequest() override {
    ++close_requests;
    if (window)
      window->Destroy();
  }
  // A control in the top left corner, 20 x 20.
  bool IsControlAt(int32_t x, int32_t y) const override {
    return x >= 0 && x < 20 && y >= 0 && y < 20;
  }
  void OnControlClick(int32_t x, int32_t y) override {
    clicks.push_back({x, y});
  }
  void OnPointerMove(int32_t x, int32_t y) override {
    moves.push_back({x, y});
  }

  int paints = 0;
  int close_requests = 0;
  std::vector<int> keys;
  std::vector<std::pair<int32_t, int32_t>> clicks;
  std::vector<std::pair<int32_t, int32_t>> moves;
  platform::Window* window = nullptr;
};

class AppWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Off-screen unless a run on an X server asks for X11
    // (on_x_server.py): the loop waits differently there.
    const char* driver = std::getenv("INSTALLER_TEST_VIDEODRIVER");
    setenv("SDL_VIDEODRIVER", driver && *driver ? driver : "offscreen", 1);
    std::string error;
    ASSERT_TRUE(platform::InitWindowSystem("TEST", &error)) << error;
  }
  static void TearDownTestSuite() { platform::ShutdownWindowSystem(); }

  std::unique_ptr<AppWindow> Make(int32_t x = 10,
                                  int32_t y = 20,
                                  int32_t w = 200,
                                  int32_t h = 100) {
    platform::AppWindowOptions options;
    options.title = "Test window";
    options.x = x, options.y = y, options.width = w, options.height = h;
    std::string error;
    auto window = AppWindow::Create(options, &handler_, &error);
    EXPECT_TRUE(window) << error;
    handler_.window = window.get();
    return window;
  }

  // The SDL id of our one main window (the first window SDL made for us).
  static uint32_t MainWindowId() {
    for (uint32_t id = 1; id < 100; ++id) {
      SDL_Window* w = SDL_GetWindowFromID(id);
      if (w && std::string(SDL_GetWindowTitle(w)) == "Test window")
        return id;
    }
    return 0;
  }

  static void PushKey(SDL_Keycode key, uint32_t window_id, uint16_t mod = 0) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = window_id;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    SDL_PushEvent(&event);
  }

  static void PushButton(uint32_t type, int32_t x, int32_t y) {
    SDL_Event event{};
    event.type = type;
    event.button.windowID = MainWindowId();
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = x;
    event.button.y = y;
    SDL_PushEvent(&event);
  }

  static void PushMotion(int32_t x, int32_t y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = MainWindowId();
    event.motion.x = x;
    event.motion.y = y;
    SDL_PushEvent(&event);
  }

  static void PushWindowEvent(uint8_t what, uint32_t window_id) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = window_id;
    event.window.event = what;
    SDL_PushEvent(&event);
  }

  Handler handler_;
};

TEST_F(AppWindowTest, LargerThanTheScreenStillCreatedAtNegativePosition) {
  int32_t sw = 0, sh = 0;
  ASSERT_TRUE(platform::PrimaryScreenSize(&sw, &sh));
  const int32_t w = sw + 200, h = sh + 100;
  auto window = Make((sw - w) / 2, (sh - h) / 2, w, h);
  ASSERT_TRUE(window);
  const platform::Rect rect = window->ScreenRect();
  EXPECT_EQ(rect.left, -100);
  EXPECT_EQ(rect.top, -50);
  EXPECT_EQ(rect.Width(), w);
}

TEST_F(AppWindowTest, ShowPaintsOnceAndUpdatePaintsOnlyWhatIsInvalid) {
  auto window = Make();
  EXPECT_EQ(handler_.paints, 0);  // created hidden, not painted
  window->Show();
  EXPECT_EQ(handler_.paints, 1);
  window->Update();  // nothing invalid
  EXPECT_EQ(handler_.paints, 1);
  window->Invalidate({5, 5, 20, 20});
  window->Invalidate({500, 500, 600, 600});  // outside: ignored
  EXPECT_EQ(handler_.paints, 1);             // nothing drawn yet
  window->Update();                          // at once, without a loop
  EXPECT_EQ(handler_.paints, 2);
}

TEST_F(AppWindowTest, LoopRunsTimersUntilDestroyed) {
  auto window = Make();
  window->Show();
  int ticks = 0;
  window->SetTimer(0, 1, [&] {
    window->Invalidate({0, 0, 10, 10});
    if (++ticks == 5)
      window->Destroy();
  });
  window->RunLoop();
  EXPECT_EQ(ticks, 5);
  EXPECT_TRUE(window->IsDestroyed());
  EXPECT_GE(handler_.paints, 5);  // each tick's invalidation was painted
  window->Destroy();              // again: nothing happens
  window->SetTimer(0, 1, [] {});  // on a destroyed window: ignored
  window->RunLoop();              // returns at once
}

// A worker that ends wakes the loop from its own thread: the timer runs
// long before its period.
TEST_F(AppWindowTest, AWakeFromAnotherThreadRunsTheTimerAtOnce) {
  auto window = Make();
  window->Show();
  EXPECT_EQ(TimerThatEndsTheLoopAfterAWake(*window), "wake");
}

// The wake comes while the loop sleeps with nothing else to wake it (the
// window's own events are long handled): it must end that sleep, not wait
// for the next input or timer.
TEST_F(AppWindowTest, AWakeEndsAWaitAlreadyUnderWay) {
  auto window = Make();
  window->Show();
  std::thread worker;
  std::string ended_by;
  // Timers run in the order of their ids: were the wake lost, the fallback
  // would run first when both fall due.
  window->SetTimer(1, 20000, [&] {
    ended_by = "fallback";
    window->Destroy();
  });
  window->SetTimer(2, 50, [&] {
    window->KillTimer(2);
    worker = std::thread([&] { window->WakeTimer(3); });
  });
  window->SetTimer(3, 3600000, [&] {
    ended_by = "wake";
    window->Destroy();
  });
  window->RunLoop();
  worker.join();
  EXPECT_EQ(ended_by, "wake");
}

TEST_F(AppWindowTest, EscapeAndOtherKeysReachTheHandler) {
  auto window = Make();
  window->Show();
  const uint32_t id = MainWindowId();
  ASSERT_NE(id, 0u);
  PushKey(SDLK_ESCAPE, id);
  PushKey(SDLK_a, id);
  PushKey(SDLK_F4, id);
  window->SetTimer(0, 5, [&] { window->Destroy(); });
  window->RunLoop();
  EXPECT_EQ(handler_.keys,
            (std::vector<int>{platform::kKeyEscape, platform::kKeyOther,
                              platform::kKeyOther}));
}

TEST_F(AppWindowTest, CloseRequestGoesToTheHandler) {
  auto window = Make();
  window->Show();
  PushWindowEvent(SDL_WINDOWEVENT_CLOSE, MainWindowId());
  window->RunLoop();  // the handler destroys the window
  EXPECT_EQ(handler_.close_requests, 1);
}

// The question is asked from a key press; a second timer shows the loop
// and the window's painting going on behind it until the key answers.
TEST_F(AppWindowTest, MessageBoxKeepsTimersRunningAndAnswersKeys) {
  const struct {
    SDL_Keycode key;
    MessageBoxButtons buttons;
    MessageBoxAnswer answer;
  } cases[] = {
      {SDLK_RETURN, MessageBoxButtons::kOkCancel, MessageBoxAnswer::kOk},
      {SDLK_ESCAPE, MessageBoxButtons::kOkCancel, MessageBoxAnswer::kCancel},
      {SDLK_ESCAPE, MessageBoxButtons::kOk, MessageBoxAnswer::kOk},
  };
  for (const auto& c : cases) {
    handler_ = Handler();
    auto window = Make();
    window->Show();
    int ticks = 0;
    bool answered = false;
    MessageBoxAnswer answer = MessageBoxAnswer::kOk;
    window->SetTimer(1, 1, [&] {
      ++ticks;
      window->Invalidate({0, 0, 5, 5});
      if (ticks == 10)
        PushKey(c.key, MainWindowId());  // the box takes it, not the window
    });
    window->SetTimer(0, 1, [&] {
      window->KillTimer(0);
      answer = window->ShowMessageBox("Are you sure?", "Question", c.buttons);
      answered = true;
      window->Destroy();
    });
    window->RunLoop();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, c.answer);
    EXPECT_GE(ticks, 10);
    EXPECT_GE(handler_.paints, 10);
    EXPECT_TRUE(handler_.keys.empty());  // the window ignored the key
  }
}

TEST_F(AppWindowTest, DestroyWhileBoxOpenAnswersCancel) {
  auto window = Make();
  window->Show();
  int ticks = 0;
  window->SetTimer(1, 1, [&] {
    if (++ticks == 3)
      window->Destroy();  // e.g. the run failed behind the question
  });
  MessageBoxAnswer answer = MessageBoxAnswer::kOk;
  window->SetTimer(0, 1, [&] {
    window->KillTimer(0);
    answer = window->ShowMessageBox("Are you sure?", "Question",
                                    MessageBoxButtons::kOkCancel);
  });
  window->RunLoop();
  EXPECT_EQ(answer, MessageBoxAnswer::kCancel);
  EXPECT_EQ(ticks, 3);  // no timer ran after the window was gone
}

TEST_F(AppWindowTest, NestedBoxesTakeKeysInnermostFirst) {
  auto window = Make();
  window->Show();
  std::vector<std::string> answers;
  auto name = [](MessageBoxAnswer a) {
    return a == MessageBoxAnswer::kOk ? "ok" : "cancel";
  };
  window->SetTimer(0, 1, [&] {
    window->KillTimer(0);
    window->SetTimer(2, 1, [&] {
      window->KillTimer(2);
      PushKey(SDLK_RETURN, 0);
      answers.push_back(std::string("inner ") +
                        name(window->ShowMessageBox("Failed", "Error",
                                                    MessageBoxButtons::kOk)));
      PushKey(SDLK_ESCAPE, 0);
    });
    answers.push_back(
        std::string("outer ") +
        name(window->ShowMessageBox("Cancel?", "Question",
                                    MessageBoxButtons::kOkCancel)));
    window->Destroy();
  });
  window->RunLoop();
  EXPECT_EQ(answers, (std::vector<std::string>{"inner ok", "outer cancel"}));
}

// Tab and Shift+Tab move the focus between the buttons; Enter presses
// the focused one, Escape the cancelling one whatever has the focus.
TEST_F(AppWindowTest, TabMovesTheFocusAndEnterPressesTheFocusedButton) {
  using Keys = std::vector<std::pair<SDL_Keycode, uint16_t>>;
  const struct {
    MessageBoxButtons buttons;
    Keys keys;
    MessageBoxAnswer answer;
  } cases[] = {
      {MessageBoxButtons::kOkCancel, Keys{{SDLK_RETURN, 0}},
       MessageBoxAnswer::kOk},
      {MessageBoxButtons::kOkCancel, Keys{{SDLK_TAB, 0}, {SDLK_RETURN, 0}},
       MessageBoxAnswer::kCancel},
      {MessageBoxButtons::kOkCancel,
       Keys{{SDLK_TAB, 0}, {SDLK_TAB, 0}, {SDLK_RETURN, 0}},
       MessageBoxAnswer::kOk},
      {MessageBoxButtons::kOkCancel,
       Keys{{SDLK_TAB, KMOD_LSHIFT}, {SDLK_SPACE, 0}},
       MessageBoxAnswer::kCancel},
      {MessageBoxButtons::kRetryCancel,
       Keys{{SDLK_TAB, 0}, {SDLK_TAB, 0}, {SDLK_ESCAPE, 0}},
       MessageBoxAnswer::kCancel},
      {MessageBoxButtons::kRetryCancel, Keys{{SDLK_RETURN, 0}},
       MessageBoxAnswer::kRetry},
      {MessageBoxButtons::kOk, Keys{{SDLK_TAB, 0}, {SDLK_RETURN, 0}},
       MessageBoxAnswer::kOk},
  };
  for (const auto& c : cases) {
    handler_ = Handler();
    auto window = Make();
    window->Show();
    MessageBoxAnswer answer = MessageBoxAnswer::kOk;
    window->SetTimer(1, 1, [&] {
      window->KillTimer(1);
      for (const auto& [key, mod] : c.keys)
        PushKey(key, 0, mod);
    });
    window->SetTimer(0, 1, [&] {
      window->KillTimer(0);
      answer = window->ShowMessageBox("Go on?", "Question", c.buttons);
      window->Destroy();
    });
    window->RunLoop();
    EXPECT_EQ(answer, c.answer) << c.keys.size() << " keys";
  }
}

// A closed box leaves nothing of itself on the window: the window is
// painted whole again before ShowMessageBox returns, for a caller that
// works on without the loop.
TEST_F(AppWindowTest, AClosedBoxIsPaintedOverAtOnce) {
  auto window = Make();
  window->Show();
  int paints_before = -1;
  int paints_after = -1;
  window->SetTimer(0, 1, [&] {
    window->KillTimer(0);
    PushKey(SDLK_RETURN, 0);
    paints_before = handler_.paints;
    window->ShowMessageBox("Remove it?", "Question",
                           MessageBoxButtons::kOkCancel);
    paints_after = handler_.paints;
    // What the uninstaller does: work on here, the loop does not run.
    window->Destroy();
  });
  window->RunLoop();
  EXPECT_GT(paints_after, paints_before);
}

// A press on one of the owner's controls clicks it and drags nothing;
// anywhere else a press drags. Moves and the leaving are told.
TEST_F(AppWindowTest, ControlsAreClickedPointerMovesAreTold) {
  auto window = Make();
  window->Show();
  const platform::Rect start = window->ScreenRect();
  platform::Rect end;
  window->SetTimer(0, 1, [&] {
    window->KillTimer(0);
    PushMotion(5, 6);
    PushButton(SDL_MOUSEBUTTONDOWN, 5, 6);
    PushButton(SDL_MOUSEBUTTONUP, 6, 7);
    // Pressed on the control, let go beside it: no click.
    PushButton(SDL_MOUSEBUTTONDOWN, 5, 6);
    PushButton(SDL_MOUSEBUTTONUP, 50, 50);
    PushWindowEvent(SDL_WINDOWEVENT_LEAVE, MainWindowId());
    window->SetTimer(1, 1, [&] {
      end = window->ScreenRect();
      window->Destroy();
    });
  });
  window->RunLoop();
  EXPECT_EQ(handler_.clicks,
            (std::vector<std::pair<int32_t, int32_t>>{{6, 7}}));
  EXPECT_EQ(handler_.moves,
            (std::vector<std::pair<int32_t, int32_t>>{{5, 6}, {-1, -1}}));
  EXPECT_EQ(end, start);  // a click on a control drags nothing
}

class MessageBoxTest : public AppWindowTest {
 protected:
  std::unique_ptr<platform::SdlMessageBox> Box(const std::string& text,
                                               const std::string& caption,
                                               const std::string& log,
                                               double scale = 1) {
    owner_ = Make(0, 0, 400, 300);
    SDL_Window* owner = SDL_GetWindowFromID(MainWindowId());
    return platform::SdlMessageBox::Create(
        owner, text, caption, MessageBoxButtons::kOkCancel, log, scale);
  }

  std::unique_ptr<AppWindow> owner_;
};

// A text taller than the screen is cut; the note after it is whole and
// sends the user to the log only when there is one to read.
TEST_F(MessageBoxTest, TheOverflowNoteIsWholeAndNamesALogThatExists) {
  std::string text;
  for (int i = 1; i <= 400; ++i)
    text += "Line " + std::to_string(i) + " of the box's text\n";
  TempFolder folder;
  const std::string log = folder.Join("InstallLog.txt");
  std::ofstream(log) << "the whole text\n";
  for (const std::string& named : {log, folder.Join("no-such-log.txt")}) {
    const bool exists = named == log;
    auto box = Box(text, "Error", named);
    ASSERT_TRUE(box);
    std::string note;
    for (auto line = box->Lines().rbegin();
         line != box->Lines().rend() && !line->empty(); ++line)
      note = *line + (note.empty() ? "" : " ") + note;
    ASSERT_FALSE(note.empty());
    EXPECT_EQ(note.front(), '(') << note;
    EXPECT_EQ(note.back(), ')') << note;
    EXPECT_NE(note.find(" more lines"), std::string::npos) << note;
    EXPECT_EQ(note.find("in the log:") != std::string::npos, exists) << note;
    EXPECT_EQ(note.find("not shown") != std::string::npos, !exists) << note;
    box.reset();
    owner_.reset();
  }
}

TEST_F(MessageBoxTest, ACaptionTooLongEndsInAnEllipsisAndTheBoxScales) {
  auto box = Box("Short.",
                 "Uninstall " + std::string(80, 'L') +
                     " and everything that belongs to it",
                 "");
  ASSERT_TRUE(box);
  const std::string& caption = box->Caption();
  EXPECT_EQ(caption.substr(caption.size() - 3), "\u2026");
  EXPECT_EQ(caption.rfind("Uninstall", 0), 0u);
  int w1 = 0, h1 = 0;
  SDL_GetWindowSize(SDL_GetWindowFromID(box->WindowId()), &w1, &h1);
  box.reset();
  owner_.reset();
  auto twice = Box("Short.", "Question", "", 2);
  ASSERT_TRUE(twice);
  int w2 = 0, h2 = 0;
  SDL_GetWindowSize(SDL_GetWindowFromID(twice->WindowId()), &w2, &h2);
  EXPECT_EQ(w2, 2 * w1);
  EXPECT_NEAR(h2, 2 * h1, 4);
}

}  // namespace
