// The application the demo product installs: it proves that it was
// installed and started. Every start appends one line to
// "$XDG_DATA_HOME/Lumenfield/launched.txt" (the installer's tests and
// ./demo.sh read it), then, when a display is there, it shows a small window
// for a few seconds ($LUMENFIELD_SHOW_SECONDS, default 4; a key or a click
// closes it sooner). The version number is a compile definition, so one
// source gives both packages of an update.
//
// This program is a stand-alone product, not part of the installer, so it
// talks to SDL directly.

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#ifndef LUMENFIELD_VERSION
#error "LUMENFIELD_VERSION must be defined by the build"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kVersion = LUMENFIELD_VERSION;
constexpr int kWidth = 320;
constexpr int kHeight = 200;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

fs::path LaunchRecordPath() {
  fs::path data = Environment("XDG_DATA_HOME");
  if (data.empty())
    data = fs::path(Environment("HOME")) / ".local" / "share";
  return data / "Lumenfield" / "launched.txt";
}

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  char text[32] = "";
  // One thread only, so the shared result of gmtime is safe here.
  if (const std::tm* parts = std::gmtime(&now))
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", parts);
  return text;
}

// One line per start, appended so that an update's second start keeps the
// first one's line.
bool RecordLaunch(int argc, char** argv) {
  std::string line = UtcNow() + " Lumenfield " + std::to_string(kVersion) +
                     " started; arguments: [";
  for (int i = 1; i < argc; ++i)
    line += std::string(i > 1 ? ", \"" : "\"") + argv[i] + "\"";
  std::error_code error;
  line += "]; working folder: " + fs::current_path(error).string();
  fs::path path = LaunchRecordPath();
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
  out.close();
  if (!out) {
    std::cerr << "lumenfield: could not write " << path << '\n';
    return false;
  }
  return true;
}

int ShowSeconds() {
  std::string text = Environment("LUMENFIELD_SHOW_SECONDS");
  return text.empty() ? 4 : std::atoi(text.c_str());
}

void Draw(SDL_Surface* surface) {
  // Version 1 is blue, version 2 green, so an update is visible at a glance.
  Uint32 background = kVersion == 1 ? SDL_MapRGB(surface->format, 31, 130, 197)
                                    : SDL_MapRGB(surface->format, 58, 138, 74);
  SDL_FillRect(surface, nullptr, background);
  Uint32 sun = SDL_MapRGB(surface->format, 255, 214, 102);
  SDL_Rect disc{kWidth / 2 - 30, 40, 60, 60};
  SDL_FillRect(surface, &disc, sun);
  // One white bar per version number.
  Uint32 white = SDL_MapRGB(surface->format, 255, 255, 255);
  for (int i = 0; i < kVersion; ++i) {
    SDL_Rect bar{kWidth / 2 - 10 * kVersion + 20 * i, 130, 12, 40};
    SDL_FillRect(surface, &bar, white);
  }
}

void ShowWindow(int seconds) {
  if (seconds <= 0 || SDL_Init(SDL_INIT_VIDEO) != 0)
    return;
  std::string title = "Lumenfield " + std::to_string(kVersion);
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED,
                       SDL_WINDOWPOS_CENTERED, kWidth, kHeight, 0);
  if (window) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
      SDL_Event event;
      while (SDL_PollEvent(&event)) {
        done = done || event.type == SDL_QUIT || event.type == SDL_KEYDOWN ||
               event.type == SDL_MOUSEBUTTONDOWN;
      }
      if (SDL_Surface* surface = SDL_GetWindowSurface(window)) {
        Draw(surface);
        SDL_UpdateWindowSurface(window);
      }
      SDL_Delay(50);
    }
    SDL_DestroyWindow(window);
  }
  SDL_Quit();
}

}  // namespace

int main(int argc, char** argv) {
  bool recorded = RecordLaunch(argc, argv);
  ShowWindow(ShowSeconds());
  return recorded ? 0 : 1;
}
