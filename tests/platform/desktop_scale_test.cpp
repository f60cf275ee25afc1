// The signals the desktop's scale is read from, each as its text comes.
#include "platform/linux/desktop_scale.h"

#include <gtest/gtest.h>

namespace {

TEST(DesktopScaleTest, XftDpiFromTheResources) {
  const struct {
    const char* resources;
    double dpi;
  } kCases[] = {
      {nullptr, 0},
      {"", 0},
      {"Xft.dpi:\t192\n", 192},
      {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144},
      {"Xft.dpi: 120", 120},
      {"Xft.dpi:\t96.5\r\n", 96.5},
      // Another program's resource, a word, nothing.
      {"Emacs.Xft.dpi:\t192\n", 0},
      {"Xft.dpi:\tlarge\n", 0},
      {"Xft.dpi:\t\n", 0},
      {"Xft.dpi:\t-96\n", 0},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(platform::XftDpiOf(c.resources), c.dpi)
        << (c.resources ? c.resources : "(none)");
}

TEST(DesktopScaleTest, EnvironmentAndPhysicalSize) {
  EXPECT_EQ(platform::ScaleFromEnvironment("2", "1.5"), 2);
  EXPECT_EQ(platform::ScaleFromEnvironment("1.5", "1.25"), 1.25);  // GDK: whole
  EXPECT_EQ(platform::ScaleFromEnvironment(nullptr, "1.75"), 1.75);
  EXPECT_EQ(platform::ScaleFromEnvironment("0", "x"), 0);
  EXPECT_EQ(platform::ScaleFromEnvironment(nullptr, nullptr), 0);
  // A 3840-pixel screen 508 mm wide: 192 dpi.
  EXPECT_NEAR(platform::PlausibleDpi(3840, 508), 192, 0.1);
  EXPECT_NEAR(platform::PlausibleDpi(1024, 260), 100, 0.1);
  // Sizes no monitor has: unknown (0), a few millimetres, absurd density.
  EXPECT_EQ(platform::PlausibleDpi(1920, 0), 0);
  EXPECT_EQ(platform::PlausibleDpi(1920, 30), 0);
  EXPECT_EQ(platform::PlausibleDpi(1920, 5000), 0);
  EXPECT_EQ(platform::PlausibleDpi(0, 500), 0);
}

}  // namespace
