// Shows one message box of the window layer on the display, as the
// installer does, so a test can look at it and click it like a user:
//   box_probe LINES OWNER_X OWNER_Y LOG_PATH
// The box (caption "Probe box", OK and Cancel) holds LINES numbered lines
// and belongs to a 400 x 300 window at OWNER_X, OWNER_Y. Prints the
// answer ("OK" or "Cancel") on standard output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/app_window.h"

namespace {

class Handler : public platform::AppWindowHandler {
 public:
  void OnPaint(platform::Canvas& canvas) override {
    canvas.Rectangle({0, 0, 400, 300}, 0x808080, 0x808080);
  }
  void OnKeyDown(int) override {}
  void OnCloseRequest() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: box_probe LINES OWNER_X OWNER_Y LOG_PATH\n");
    return 2;
  }
  std::string error;
  if (!platform::InitWindowSystem("BoxProbe", &error)) {
    std::fprintf(stderr, "no display: %s\n", error.c_str());
    return 2;
  }
  platform::AppWindowOptions options;
  options.title = "Probe owner";
  options.x = std::atoi(argv[2]);
  options.y = std::atoi(argv[3]);
  options.width = 400;
  options.height = 300;
  Handler handler;
  std::unique_ptr<platform::AppWindow> window =
      platform::AppWindow::Create(options, &handler, &error);
  if (!window) {
    std::fprintf(stderr, "no window: %s\n", error.c_str());
    return 2;
  }
  window->SetFullTextLog(argv[4]);
  std::string text;
  const int lines = std::atoi(argv[1]);
  for (int i = 1; i <= lines; ++i)
    text += "Line " + std::to_string(i) + " of the box's text" +
            (i < lines ? "\n" : "");
  window->Show();
  const platform::MessageBoxAnswer answer = window->ShowMessageBox(
      text, "Probe box", platform::MessageBoxButtons::kOkCancel);
  std::printf("%s\n",
              answer == platform::MessageBoxAnswer::kOk ? "OK" : "Cancel");
  window->Destroy();
  window.reset();
  platform::ShutdownWindowSystem();
  return 0;
}
