// The shell without a desktop: window placement, pictures and icons from
// the resources, the progress window's layout and painting, and how the
// window answers keys and close requests (SDL's off-screen driver).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "engine/image_resource.h"
#include "engine/installer_base.h"
#include "platform/app_window.h"
#include "platform/canvas.h"
#include "platform/testing/fake_window.h"
#include "shell/icon_resource.h"
#include "shell/installer_window.h"

namespace {

// CentreOnScreen halves the space left on each axis and truncates toward zero. (1024 - 401) / 2 =
// 311.5 gives 311, and (800 - 1001) / 2 = -100.5 gives -100, not -101.
TEST(CentreOnScreenTest, CentresAndTruncatesTowardZero) {
  const struct {
    int32_t screen_w, screen_h, w, h, x, y;
  } cases[] = {
      {1024, 768, 400, 350, 312, 209},
      {1024, 768, 401, 351, 311, 208},
      {800, 600, 1001, 803, -100, -101},  // -100.5 and -101.5
      {400, 350, 400, 350, 0, 0},
  };
  for (const auto& c : cases) {
    const WindowPlace place = CentreOnScreen(c.screen_w, c.screen_h, c.w, c.h);
    EXPECT_EQ(place.x, c.x) << c.w;
    EXPECT_EQ(place.y, c.y) << c.h;
  }
}

// Resource 1032 holds both formats, and its green first pixel shows the PNG wins. 1033 has only a
// bitmap, read as 6 x 3. 1099 has neither and gives an empty image.
TEST(ImageResourceTest, PngFirstThenBitmapElseNothing) {
  const platform::Image both = LoadImageResource(1032);
  ASSERT_EQ(both.width, 4);
  EXPECT_EQ(both.pixels[0], 0xFF00FF00u);  // the green PNG, not the red BMP
  const platform::Image bitmap = LoadImageResource(1033);
  ASSERT_EQ(bitmap.width, 6);
  EXPECT_EQ(bitmap.height, 3);
  EXPECT_EQ(bitmap.pixels[0], 0xFFFFFF00u);
  EXPECT_TRUE(LoadImageResource(1099).Empty());
}

// The largest icon image comes back at 32 x 32, its transparency kept in the top byte of each
// pixel. Index 16 * 32 + 16 is row 16, column 16, the centre; 1036 gives an empty image.
TEST(IconResourceTest, TakesTheLargestImageWithItsTransparency) {
  const platform::Image icon = LoadIconResource(1035);
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  EXPECT_EQ(icon.pixels[0] >> 24, 0u);                // transparent corner
  EXPECT_EQ(icon.pixels[16 * 32 + 16], 0xFF0000FFu);  // blue middle
  EXPECT_TRUE(LoadIconResource(1036).Empty());
}

// An engine with the configuration given as a table of strings and the
// pictures of this suite's resources; it counts what the window asks.
class TestEngine : public InstallerBase {
 public:
  // The lambda holds its own copy of the map, so lookups stay valid after the constructor returns;
  // ids missing from the table read as an empty string. ReadSettings runs here, so the
  // configuration is read before any test uses the engine.
  explicit TestEngine(std::map<int32_t, std::string> strings)
      : InstallerBase(InstallerResources{[strings](int32_t id) {
                                           auto it = strings.find(id);
                                           return it == strings.end()
                                                      ? std::string()
                                                      : it->second;
                                         },
                                         &LoadImageResource, nullptr}) {
    ReadSettings();
  }
  // What the layout made of the configuration.
  const StatusLine& Status() const { return statusLine; }
  // Only counts, without calling the base, so a test sees how often the window asked to cancel
  // while the engine keeps running.
  void Cancel() override { ++cancels; }
  void Paint(platform::Canvas& canvas) override {
    ++paints;
    InstallerBase::Paint(canvas);
  }
  int cancels = 0;
  int paints = 0;
};

// Window 20 x 12, white background with a blue border, the green picture
// (4 x 2) centred at the top, the status line below it.
std::map<int32_t, std::string> SmallWindow(const char* background,
                                           const char* status_rect) {
  // Only 1014 and 1030 come from the arguments, so each test varies just the background switch and
  // the status rectangle.
  return {{1006, "20"},        {1007, "12"},       {1008, "255,255,255"},
          {1009, "0,0,255"},   {1014, background}, {1016, "Shell test"},
          {1030, status_rect}, {1031, "8"}};
}

// The fake window is attached only for one paint onto a 20 x 12 surface, matching the configured
// size, and is detached before it is destroyed at return.
std::unique_ptr<platform::SurfaceCanvas> PaintEngine(TestEngine* engine) {
  platform::FakeWindow window;
  engine->AttachWindow(&window);
  auto canvas = platform::SurfaceCanvas::Create(20, 12);
  engine->Paint(*canvas);
  engine->AttachWindow(nullptr);
  return canvas;
}

// Without a background, untouched pixels stay 0. The 4 x 2 picture sits at x 8 to 11 and y 0 to 1,
// since (20 - 4) / 2 = 8, and x 12 stays clear.
TEST(InstallerPaintTest, BackgroundRectangleOnlyWhenConfigured) {
  TestEngine with(SmallWindow("true", "8,0,4,0"));
  auto canvas = PaintEngine(&with);
  EXPECT_EQ(canvas->PixelAt(0, 0), 0xFF0000FFu);    // border (blue)
  EXPECT_EQ(canvas->PixelAt(19, 11), 0xFF0000FFu);  // border
  EXPECT_EQ(canvas->PixelAt(1, 6), 0xFFFFFFFFu);    // white interior
  EXPECT_EQ(canvas->PixelAt(8, 0), 0xFF00FF00u);    // picture at x 8

  TestEngine without(SmallWindow("false", "8,0,4,0"));
  canvas = PaintEngine(&without);
  EXPECT_EQ(canvas->PixelAt(0, 0), 0u);
  EXPECT_EQ(canvas->PixelAt(1, 6), 0u);
  EXPECT_EQ(canvas->PixelAt(19, 11), 0u);
  EXPECT_EQ(canvas->PixelAt(8, 0), 0xFF00FF00u);
  EXPECT_EQ(canvas->PixelAt(11, 1), 0xFF00FF00u);
  EXPECT_EQ(canvas->PixelAt(12, 1), 0u);
}

// Reading the expectations as left, top, right, bottom, "5,3,4,2" gives left 2, top 5, right 20 -
// 3 = 17 and bottom 5 + 4 = 9. A missing margin leaves right at the full width of 20.
TEST(InstallerPaintTest, StatusRectReadsTopRightMarginHeightLeft) {
  const struct {
    const char* text;
    platform::Rect rect;
  } cases[] = {
      {"280,20,60,20", {20, 280, 0, 340}},  // right = 20 - 20
      {"5,3,4,2", {2, 5, 17, 9}},
      {"5,3,4", {0, 5, 17, 9}},  // missing numbers are 0
      {"5,3", {0, 5, 17, 5}},
      {"5", {0, 5, 20, 5}},
      {"", {0, 0, 20, 0}},
  };
  for (const auto& c : cases) {
    TestEngine engine(SmallWindow("false", c.text));
    // The paint lays out the status line; the returned canvas is discarded.
    PaintEngine(&engine);
    EXPECT_EQ(engine.Status().Rect(), c.rect) << c.text;
    EXPECT_EQ(engine.Status().Format(),
              platform::kTextCenter | platform::kTextWordBreak);
    EXPECT_EQ(engine.Status().Font().height, 8);
  }
}

class InstallerWindowTest : public ::testing::Test {
 protected:
  // Selects SDL's off-screen driver before any window exists, so no display is needed; the last
  // argument replaces any value already in the environment.
  static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }

  // Looks through window ids 1 to 99 for the title set in the configuration, because the shell
  // does not expose its SDL id; 0 means no match.
  static uint32_t WindowIdOf(const char* title) {
    for (uint32_t id = 1; id < 100; ++id) {
      SDL_Window* w = SDL_GetWindowFromID(id);
      if (w && std::string(SDL_GetWindowTitle(w)) == title)
        return id;
    }
    return 0;
  }

  static void Push(uint32_t type,
                   uint32_t window,
                   SDL_Keycode key,
                   uint16_t mod = 0,
                   uint8_t what = 0) {
    // Zero-initialising leaves every unused field 0. Window events carry their sub-event in what,
    // and key events carry the keycode and modifiers.
    SDL_Event event{};
    event.type = type;
    if (type == SDL_WINDOWEVENT) {
      event.window.windowID = window;
      event.window.event = what;
    } else {
      event.key.windowID = window;
      event.key.keysym.sym = key;
      event.key.keysym.mod = mod;
    }
    SDL_PushEvent(&event);
  }
};

TEST_F(InstallerWindowTest, EscapeAndCloseAskCancelOtherKeysDoNothing) {
  TestEngine engine(SmallWindow("true", "8,0,4,0"));
  InstallerWindow shell(&engine);
  shell.RegisterWindowClass("INSTALLER");
  ASSERT_TRUE(shell.Create());
  platform::AppWindow* window = shell.window();
  engine.AttachWindow(window);
  window->Show();
  // Show has painted exactly once by the time it returns.
  EXPECT_EQ(engine.paints, 1);
  const uint32_t id = WindowIdOf("Shell test");
  ASSERT_NE(id, 0u);

  // The events are queued before RunLoop and handled in order. The a, Alt+F4 and Return keys do
  // nothing, Escape and the close event each call Cancel once, and SDL_QUIT ends the loop and
  // destroys the window.
  Push(SDL_KEYDOWN, id, SDLK_a);
  Push(SDL_KEYDOWN, id, SDLK_F4, KMOD_LALT);
  Push(SDL_KEYDOWN, id, SDLK_RETURN);
  Push(SDL_KEYDOWN, id, SDLK_ESCAPE);
  Push(SDL_WINDOWEVENT, id, 0, 0, SDL_WINDOWEVENT_CLOSE);
  Push(SDL_QUIT, 0, 0);
  window->RunLoop();  // ends with the interrupt
  EXPECT_TRUE(window->IsDestroyed());
  // Escape and the window manager's close ask; the interrupt asks nothing.
  EXPECT_EQ(engine.cancels, 2);
  // The engine is detached before the window goes away, and the window system is shut down between
  // tests.
  engine.AttachWindow(nullptr);
  platform::ShutdownWindowSystem();
}

TEST_F(InstallerWindowTest, InterruptRunsTheInterruptActionWithoutQuestion) {
  TestEngine engine(SmallWindow("true", "8,0,4,0"));
  InstallerWindow shell(&engine);
  shell.RegisterWindowClass("INSTALLER");
  ASSERT_TRUE(shell.Create());
  platform::AppWindow* window = shell.window();
  engine.AttachWindow(window);
  int interrupts = 0;
  // With an action set, SDL_QUIT runs it once and never calls Cancel.
  shell.SetInterruptAction([&interrupts] { ++interrupts; });
  window->Show();
  Push(SDL_QUIT, 0, 0);
  window->RunLoop();  // the window closes even when the action did not
  EXPECT_TRUE(window->IsDestroyed());
  EXPECT_EQ(interrupts, 1);
  EXPECT_EQ(engine.cancels, 0);
  engine.AttachWindow(nullptr);
  platform::ShutdownWindowSystem();
}

}  // namespace
