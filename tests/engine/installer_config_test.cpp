/*
 * Tests InstallerConfig, which ties each configuration key to a resource id and reads its value
 * through a StringSource on every call. It also tests LoadSettings, which turns those values into
 * InstallerSettings, and the parsers for colours, rectangles, flags and integers. Table builds a
 * source from a map and ShippedValues a shipped product's table; a key whose value is missing or
 * empty takes its default. The last test reads through LoadResourceString instead.
 */
#include "engine/installer_config.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/installer_settings.h"
#include "engine/string_resource.h"

namespace {

// A product's string table as the source answers it; missing ids are empty.
StringSource Table(std::map<int32_t, std::string> values) {
  // The map is copied into the lambda, so the source stays usable after the caller's map is gone.
  return [values](int32_t id) {
    auto it = values.find(id);
    return it == values.end() ? std::string() : it->second;
  };
}

// The values a shipped product carries; absent keys take their defaults.
std::map<int32_t, std::string> ShippedValues() {
  return {{1001, "Lumenfield Installer"},
          {1002, "example.test"},
          {1003, "P_Quillon_01"},
          {1004, "C_Quillon_01"},
          {1006, "400"},
          {1007, "350"},
          {1016, "Lumenfield Installer"},
          {1017, "Lumenfield"},
          {1018, "Lumenfield.lnk"},
          {1019, "Uninstall Lumenfield.lnk"},
          {1021, "Lumenfield"},
          {1022, "1"},
          {1023, "0"},
          {1024, "0"},
          {1029, "206"},
          {1030, "280,20,60,20"},
          {1031, "16"}};
}

// Without a source the config still lists all 38 keys. The ids asserted are a sample in table
// order, and an unknown key has id 0.
TEST(InstallerConfigTest, IdsFollowTheTableOrder) {
  InstallerConfig config(nullptr);
  EXPECT_EQ(config.entries().size(), 38u);
  const char* keys[] = {"UserAgent",       "InetHost",         "AppFilename",
                        "WindowBG",        "WindowBackground", "Publisher",
                        "EstimatedSize",   "StatusFontSize",   "Image",
                        "ProgBarBG",       "ProgBarFill",      "Icon",
                        "UninstallerIcon", "PublicKey",        "MakerName"};
  const int32_t ids[] = {1001, 1002, 1005, 1008, 1014, 1020, 1025, 1031,
                         1032, 1033, 1034, 1035, 1036, 1037, 1038};
  for (size_t i = 0; i < std::size(keys); ++i)
    EXPECT_EQ(config.GetResourceId(keys[i]), ids[i]) << keys[i];
  EXPECT_EQ(config.GetResourceId("NoSuchKey"), 0);
  EXPECT_EQ(config.entries().at("Icon").kind, kConfigIcon);
  EXPECT_EQ(config.entries().at("Image").kind, kConfigBitmap);
  EXPECT_EQ(config.entries().at("PublicKey").kind, kConfigString);
}

TEST(InstallerConfigTest, ShippedValuesAndDefaults) {
  InstallerConfig config(Table(ShippedValues()));
  InstallerSettings s = LoadSettings(config);
  // Keys absent from the shipped table fall back to defaults: Main.exe, and a publisher formed
  // from the default maker.
  EXPECT_EQ(s.appFilename, "Main.exe");
  EXPECT_EQ(s.publisher, "Tarnwick Inc.");
  EXPECT_EQ(s.estimatedSizeKB, 358400);
  EXPECT_EQ(s.windowBG, 0xFBF5E7u);  // 231,245,251
  EXPECT_EQ(s.windowBorder, 0xFBF5E7u);
  EXPECT_EQ(s.emptyBG, 0xE5C296u);  // 150,194,229
  // 0x672F00 is 0,47,103 packed with the first value in the low byte, as ColourParsing shows.
  EXPECT_EQ(s.emptyBorder, 0x672F00u);
  EXPECT_EQ(s.filledBG, 0xC5821Fu);  // 31,130,197
  EXPECT_EQ(s.filledBorder, 0x672F00u);
  EXPECT_FALSE(s.windowBackground);
  EXPECT_EQ(s.width, 400);
  EXPECT_EQ(s.progBarY, 206);
  EXPECT_EQ(s.productName, "P_Quillon_01");
  EXPECT_EQ(s.statusRect.left, 20);
  EXPECT_EQ(s.statusRect.top, 280);
  EXPECT_EQ(s.statusRect.rightMargin, 20);
  EXPECT_EQ(s.statusRect.height, 60);
  EXPECT_EQ(s.versionMajor, "1");
  EXPECT_EQ(s.supportLine, "");
  // Without a key packages are not verified.
  EXPECT_EQ(s.publicKey, "");
  EXPECT_EQ(config.GetString("NoSuchKey"), "");
}

// LoadSettings passes the 1037 value through unchanged.
TEST(InstallerConfigTest, PublicKeyIsString1037) {
  const std::string key =
      "RWT7NZgBRiwiFIOzeZe9IjiF6RbPO1uBV/lZu2wGNQSBI+kbKeLl/p8E";
  std::map<int32_t, std::string> values = ShippedValues();
  values[1037] = key;
  EXPECT_EQ(LoadSettings(InstallerConfig(Table(values))).publicKey, key);
}

// The maker's folder is a setting; a product that names no publisher of
// its own is published by its maker.
TEST(InstallerConfigTest, MakerNameAndThePublisherItImplies) {
  // An empty MakerName counts as absent and gives Tarnwick. In both cases that give a Publisher of
  // their own, it wins over the one formed from the maker.
  struct Case {
    std::map<int32_t, std::string> values;
    const char* maker;
    const char* publisher;
  } cases[] = {
      {{}, "Tarnwick", "Tarnwick Inc."},
      {{{1038, "Acme"}}, "Acme", "Acme Inc."},
      {{{1038, "Acme"}, {1020, "Acme Tools GmbH"}}, "Acme", "Acme Tools GmbH"},
      {{{1038, ""}, {1020, "Other Ltd"}}, "Tarnwick", "Other Ltd"},
  };
  for (const Case& c : cases) {
    const InstallerSettings s = LoadSettings(InstallerConfig(Table(c.values)));
    EXPECT_EQ(s.makerName, c.maker);
    EXPECT_EQ(s.publisher, c.publisher);
  }
}

// An empty string takes the key's default just as a missing id does. Width's default is empty, so
// GetInt gives 0.
TEST(InstallerConfigTest, EmptyResourceTakesTheDefault) {
  InstallerConfig config(Table({{1005, ""}, {1020, "Other Ltd"}}));
  EXPECT_EQ(config.GetString("AppFilename"), "Main.exe");
  EXPECT_EQ(config.GetString("Publisher"), "Other Ltd");
  EXPECT_EQ(config.GetInt("Width"), 0);  // empty default
}

// The lambda captures width by reference; the second read sees 250 only because InstallerConfig
// keeps no copy of the first.
TEST(InstallerConfigTest, ValuesAreReadAgainOnEveryCall) {
  std::string width = "100";
  InstallerConfig config(
      [&width](int32_t id) { return id == 1006 ? width : std::string(); });
  EXPECT_EQ(config.GetInt("Width"), 100);
  width = "250";
  EXPECT_EQ(config.GetInt("Width"), 250);
}

// Values pack as first, then second shifted 8 bits, then third shifted 16, keeping only the low
// byte of each, so 300 gives 44. Empty pieces are skipped, so ,,5 and 1,,2 move later values down.
// A non-number such as x reads as 0 but keeps its place, and a fourth value is ignored.
TEST(InstallerConfigTest, ColourParsing) {
  struct Case {
    const char* text;
    uint32_t colour;
  } cases[] = {
      {"1,2,3", 0x030201u},
      {"300,0,0", 44u},
      {",,5", 5u},
      {"5", 5u},
      {"", 0u},
      {"0,47,103", 0x672F00u},
      {"1,,2", 0x0201u},
      {"1,2,3,4", 0x030201u},
      {"x,7", 0x0700u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseConfigColour(c.text), c.colour) << c.text;
}

// Pieces are read as top, right margin, height, left, so in 1,,3 the 3 lands in the right margin;
// a fifth piece is ignored.
TEST(InstallerConfigTest, RectangleParsing) {
  struct Case {
    const char* text;
    int32_t top, right_margin, height, left;
  } cases[] = {
      {"280,20,60,20", 280, 20, 60, 20},
      {"1,,3", 1, 3, 0, 0},  // an empty middle piece is dropped
      {"1,2,", 1, 2, 0, 0},  // the empty last piece still counts
      {"", 0, 0, 0, 0},
      {"7", 7, 0, 0, 0},
      {"1,2,3,4,5", 1, 2, 3, 4},
  };
  for (const Case& c : cases) {
    ConfigRect r = ParseConfigRect(c.text);
    EXPECT_EQ(r.top, c.top) << c.text;
    EXPECT_EQ(r.rightMargin, c.right_margin) << c.text;
    EXPECT_EQ(r.height, c.height) << c.text;
    EXPECT_EQ(r.left, c.left) << c.text;
  }
}

// Flags accept these words in mixed letter case, but not a leading space or trailing letters.
// Integers read leading digits after spaces and a sign, and text with no leading digits gives 0.
TEST(InstallerConfigTest, FlagAndIntegerParsing) {
  for (const char* yes : {"TRUE", "On", "t", "1", "yes", "Y"})
    EXPECT_TRUE(ParseConfigFlag(yes)) << yes;
  for (const char* no : {"2", "", "false", "truee", " on"})
    EXPECT_FALSE(ParseConfigFlag(no)) << no;
  EXPECT_EQ(ParseConfigInt("42px"), 42);
  EXPECT_EQ(ParseConfigInt("px"), 0);
  EXPECT_EQ(ParseConfigInt(" -3"), -3);
}

// The strings compiled into this test program from data/config_test.rc.
TEST(InstallerConfigTest, ReadsTheProgramsStringTable) {
  // The source is the program's own compiled string table. Defaults still apply to ids that are
  // absent there, as appFilename and publisher show.
  InstallerConfig config(&LoadResourceString);
  InstallerSettings s = LoadSettings(config);
  EXPECT_EQ(s.userAgent, "Lumenfield Installer");
  EXPECT_EQ(s.topicName, "P_Quillon_01");
  EXPECT_EQ(s.coreName, "");                // present but empty
  EXPECT_EQ(s.appFilename, "Main.exe");     // only in another language
  EXPECT_EQ(s.publisher, "Tarnwick Inc.");  // absent
  EXPECT_EQ(s.estimatedSizeKB, 358400);
  EXPECT_EQ(s.emptyBG, 0xE5C296u);
  EXPECT_TRUE(s.windowBackground);
  // Non-ASCII text needs more UTF-8 bytes than it has UTF-16 units.
  EXPECT_EQ(s.uninstallName, "Lumenfeld Über – 製品");
  // These values follow the rectangle rules above.
  EXPECT_EQ(s.statusRect.top, 1);
  EXPECT_EQ(s.statusRect.rightMargin, 3);
  EXPECT_EQ(s.statusRect.height, 0);
  EXPECT_EQ(s.statusRect.left, 0);
  EXPECT_EQ(LoadResourceString(1999), "");  // a block that does not exist
}

}  // namespace
