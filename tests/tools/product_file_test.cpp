// The product file `publish installer` reads: a good one gives the
// installer its strings, pictures, icons and key in the form the engine
// reads them; each fault is named with its line, all of them in one pass.
#include "tools/publish/product_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "engine/installer_config.h"
#include "engine/string_table.h"
#include "platform/canvas.h"
#include "platform/png_encoder.h"
#include "platform/resources.h"
#include "tests/common/temp_folder.h"
#include "tools/publish/minisign_secret_key.h"
#include "tools/publish/product_resources.h"

namespace {

// A solid picture of the given size, with every pixel set to the same ARGB value.
platform::Image Filled(int32_t width, int32_t height, uint32_t argb) {
  platform::Image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width * height), argb);
  return image;
}

// PNG bytes of image; a failed encoding fails the calling test but still returns whatever was
// written.
std::string Png(const platform::Image& image) {
  std::string png;
  EXPECT_TRUE(platform::EncodePng(image, &png));
  return png;
}

// A 24-bit bottom-up BMP of one colour.
std::string Bmp(int32_t width,
                int32_t height,
                uint8_t r,
                uint8_t g,
                uint8_t b) {
  // Each row is width BGR triples padded to a multiple of four bytes: 300 pixels give 900 bytes
  // and need no padding, while 5 would give 15 bytes padded to 16.
  std::string row;
  for (int32_t x = 0; x < width; ++x)
    row += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
  row.append((4 - row.size() % 4) % 4, '\0');
  std::string pixels;
  for (int32_t y = 0; y < height; ++y)
    pixels += row;
  // Little-endian field writer for the 2- and 4-byte header fields.
  auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
      out += static_cast<char>(value >> (8 * i));
    return out;
  };
  // Pixels start after the 14-byte file header and the 40-byte info header, at 54; for the 300x16
  // bar the size field is 54 + 300*3*16 = 14454.
  const uint32_t offset = 14 + 40;
  // Fields in order: file size, a zero reserved word, pixel offset, info header size, width, a
  // positive height (rows stored bottom-up), one plane, 24 bits, no compression, pixel bytes,
  // horizontal and vertical resolution, and zero palette counts.
  return "BM" + le(offset + static_cast<uint32_t>(pixels.size()), 4) +
         le(0, 4) + le(offset, 4) + le(40, 4) +
         le(static_cast<uint32_t>(width), 4) +
         le(static_cast<uint32_t>(height), 4) + le(1, 2) + le(24, 2) +
         le(0, 4) + le(static_cast<uint32_t>(pixels.size()), 4) + le(2835, 4) +
         le(2835, 4) + le(0, 4) + le(0, 4) + pixels;
}

// The lines of a good product file, by key.
const std::vector<std::pair<std::string, std::string>> kGoodLines = {
    {"", "# Acme's product"},
    {"InetHost", "InetHost = updates.acme.example:8080"},
    {"TopicName", "TopicName = P_Acme_01"},
    {"CoreName", "CoreName = C_Acme_01"},
    {"AppFilename", "AppFilename = acme"},
    {"MakerName", "MakerName = Acme"},
    {"Width", "Width = 360   # pixels"},
    {"Height", "Height = 300"},
    {"WindowBG", "WindowBG = 20, 24,40"},
    {"WindowBackground", "WindowBackground = Yes"},
    {"SupportLine", "SupportLine = \"  Call us: #1 support  \""},
    {"TitleText", "TitleText = Acme Rocket Installer"},
    {"ShortcutName", "ShortcutName = Acme Rocket.desktop"},
    {"UninstallerShortcutName",
     "UninstallerShortcutName = Uninstall Acme Rocket.desktop"},
    {"UninstallName", "UninstallName = Acme Rocket – Ünïcode"},
    {"AboutURL", "AboutURL = https://acme.example/about#top"},
    {"ProgBarY", "ProgBarY = 170"},
    {"StatusRect", "StatusRect = 200,20,60,20"},
    {"StatusFontSize", "StatusFontSize = 15"},
    {"Image", "Image = pictures/acme.png"},
    {"ProgBarBG", "ProgBarBG = pictures/bar.bmp"},
    {"ProgBarFill", "ProgBarFill = pictures/fill.png"},
    {"Icon", "Icon = " INSTALLER_DEMO_PRODUCT "/icon.ico"},
    {"UninstallerIcon", "UninstallerIcon = pictures/icon.png"},
    {"PublicKey", "PublicKey = keys/publisher.pub"},
};

class ProductFileTest : public ::testing::Test {
 protected:
  // The pictures and key sit under pictures/ and keys/ beside the product.ini that Faults writes,
  // and kGoodLines names them by those relative paths.
  void SetUp() override {
    boost::filesystem::create_directories(folder_.Join("pictures"));
    boost::filesystem::create_directories(folder_.Join("keys"));
    // acme.png at 300x150 fits the 360x300 window and big.png at 500x400 does not; bar.bmp and
    // fill.png share 300x16, and icon.png is square.
    WriteFile(folder_.Join("pictures/acme.png"),
              Png(Filled(300, 150, 0xFFE65014u)));
    WriteFile(folder_.Join("pictures/big.png"),
              Png(Filled(500, 400, 0xFF000000u)));
    WriteFile(folder_.Join("pictures/bar.bmp"), Bmp(300, 16, 90, 90, 90));
    WriteFile(folder_.Join("pictures/fill.png"),
              Png(Filled(300, 16, 0xFFFAC800u)));
    WriteFile(folder_.Join("pictures/icon.png"),
              Png(Filled(48, 48, 0xFFC81E1Eu)));
    MinisignKeyFiles keys;
    std::string why;
    // Makes a fresh key pair on each run; an ASSERT failing in SetUp skips the test body.
    ASSERT_TRUE(MinisignSecretKey::MakeKeyPair(nullptr, &keys, &why)) << why;
    WriteFile(folder_.Join("keys/publisher.pub"), keys.public_text);
    // The public key file's second line: everything after the first newline, with the trailing
    // newline removed. This relies on the file ending in a newline. The installer must store this
    // line under string 1037.
    key_line_ = keys.public_text.substr(keys.public_text.find('\n') + 1);
    key_line_.pop_back();
  }

  // The good file with the line of `key` replaced by `line` (or left out
  // when `line` is empty; a key not in the file gets `line` at the end).
  std::string Text(const std::string& key = "", const std::string& line = "") {
    std::string text;
    bool replaced = false;
    for (const auto& good : kGoodLines) {
      // An empty key matches nothing, so the comment line, whose key is "", is never replaced.
      if (!key.empty() && good.first == key) {
        replaced = true;
        if (!line.empty())
          text += line + "\n";
        continue;
      }
      text += good.second + "\n";
    }
    if (!replaced && !line.empty())
      text += line + "\n";
    return text;
  }

  // Line number of `key` in the good file (1-based), or the line after it.
  static int LineOf(const std::string& key) {
    for (size_t i = 0; i < kGoodLines.size(); ++i) {
      if (kGoodLines[i].first == key)
        return static_cast<int>(i) + 1;
    }
    return static_cast<int>(kGoodLines.size()) + 1;
  }

  // Parsing, checking and building resources each append to the same list, so one call collects
  // every fault in the file; the items are handed back only when the caller asks for them.
  std::vector<std::string> Faults(
      const std::string& text,
      std::vector<platform::ResourceBlockItem>* items = nullptr) {
    std::vector<std::string> faults;
    const std::string path = folder_.Join("product.ini");
    WriteFile(path, text);
    const ProductFile file = ParseProductFile(text, path, &faults);
    const CheckedProduct checked = CheckProductSettings(file, &faults);
    std::vector<platform::ResourceBlockItem> made =
        ProductResources(file, checked, &faults);
    if (items != nullptr)
      *items = std::move(made);
    return faults;
  }

  TempFolder folder_;
  std::string key_line_;
};

// Returns the first item with that type, type name and id, or null. Pictures are looked up with
// type 0 and the name "PNG", the others by numeric type with an empty name.
const platform::ResourceBlockItem* Find(
    const std::vector<platform::ResourceBlockItem>& items,
    uint16_t type,
    const std::string& name,
    uint32_t id) {
  for (const auto& item : items) {
    if (item.type == type && item.type_name == name && item.id == id)
      return &item;
  }
  return nullptr;
}

// StringBlockId picks the string block that holds id, and StringBlockEntry picks its entry within
// that block; the UTF-16 entry is then converted to UTF-8. The placeholder texts turn a failed
// lookup into a wrong value in the expectation rather than a crash.
std::string StringOf(const std::vector<platform::ResourceBlockItem>& items,
                     uint32_t id) {
  const platform::ResourceBlockItem* block =
      Find(items, platform::kResourceString, "", StringBlockId(id));
  if (block == nullptr)
    return "(no block)";
  const auto entry = StringTableEntry(block->data.data(), block->data.size(),
                                      StringBlockEntry(id));
  return entry ? Utf16ToUtf8(*entry).value_or("(not UTF-16)") : "(cut)";
}

TEST_F(ProductFileTest, AGoodFileGivesTheInstallerWhatItReads) {
  std::vector<platform::ResourceBlockItem> items;
  const std::vector<std::string> faults = Faults(Text(), &items);
  // The streamed message is built only when the assertion fails, so front() is read only when
  // there is a fault.
  ASSERT_TRUE(faults.empty()) << faults.front();
  EXPECT_EQ(StringOf(items, 109), "INSTALLER");
  EXPECT_EQ(StringOf(items, 1002), "updates.acme.example:8080");
  EXPECT_EQ(StringOf(items, 1003), "P_Acme_01");
  // Values are stored normalised: Width loses its trailing comment, WindowBG its spaces, Yes
  // becomes "true", and SupportLine loses its quotes but keeps its inner spaces and #.
  EXPECT_EQ(StringOf(items, 1006), "360");
  EXPECT_EQ(StringOf(items, 1026), "https://acme.example/about#top");
  EXPECT_EQ(StringOf(items, 1008), "20,24,40");
  EXPECT_EQ(StringOf(items, 1014), "true");
  EXPECT_EQ(StringOf(items, 1015), "  Call us: #1 support  ");
  EXPECT_EQ(StringOf(items, 1021), "Acme Rocket – Ünïcode");
  EXPECT_EQ(StringOf(items, 1037), key_line_);
  EXPECT_EQ(StringOf(items, 1038), "Acme");
  EXPECT_EQ(StringOf(items, 1009), "");  // left out: the default holds

  // Pictures are PNG resources; the BMP was converted, pixels unchanged.
  for (uint32_t id : {1032u, 1033u, 1034u})
    ASSERT_NE(Find(items, 0, "PNG", id), nullptr) << id;
  const auto* bar = Find(items, 0, "PNG", 1033);
  const platform::Image bar_image =
      platform::DecodePng(bar->data.data(), bar->data.size());
  EXPECT_EQ(bar_image.width, 300);
  EXPECT_EQ(bar_image.height, 16);
  // The BMP's grey of 90, 90, 90 is 0x5A in each channel, and it comes back opaque.
  EXPECT_EQ(bar_image.pixels[0], 0xFF5A5A5Au);
  // The ICO's images first, then the PNG icon's one, under other ids.
  const auto* icon = Find(items, platform::kResourceGroupIcon, "", 1035);
  const auto* uninstaller_icon =
      Find(items, platform::kResourceGroupIcon, "", 1036);
  ASSERT_NE(icon, nullptr);
  ASSERT_NE(uninstaller_icon, nullptr);
  // A group icon is a 6-byte header plus one 14-byte entry per image: an ICO with three images
  // gives 6 + 3*14 = 48 bytes, and (48 - 6) / 14 = 3.
  const size_t ico_images = (icon->data.size() - 6) / 14;
  EXPECT_GE(ico_images, 1u);
  // The PNG icon gives a single image, so its group is 6 + 14 = 20 bytes.
  EXPECT_EQ(uninstaller_icon->data.size(), 6u + 14u);
  // Bytes 18 and 19 are the last two of the only entry, its little-endian icon id. It must follow
  // the ICO's images, so with three of them it is 4.
  const uint32_t png_icon_id =
      uninstaller_icon->data[18] | uninstaller_icon->data[19] << 8;
  EXPECT_EQ(png_icon_id, ico_images + 1);
  ASSERT_NE(Find(items, platform::kResourceIcon, "", png_icon_id), nullptr);
}

TEST_F(ProductFileTest, EachFaultIsNamedWithItsLine) {
  struct Case {
    const char* key;  // whose line is replaced
    std::string line;
    const char* fault;  // in the fault that starts "product.ini:LINE: "
  } cases[] = {
      {"InetHost", "HostName = acme.example",
       "unknown setting HostName (the installer calls it InetHost)"},
      {"InetHost", "InetHost = http://acme.example/", "InetHost is not a host"},
      {"InetHost", "InetHost = acme.example:70000",
       "InetHost has a port that is not a number from 1 to 65535"},
      {"TopicName", "TopicName = a/b", "TopicName must be one file or folder"},
      {"MakerName", "MakerName = ..", "MakerName must be one file or folder"},
      {"Width", "Width = 0", "Width is not a number of pixels from 1 to 4096"},
      {"WindowBG", "WindowBG = 300,0,0", "WindowBG is not a colour"},
      {"WindowBG", "WindowBG = 1,2", "WindowBG is not a colour"},
      {"WindowBackground", "WindowBackground = maybe",
       "WindowBackground is neither true nor false"},
      {"AboutURL", "AboutURL = ftp://acme.example/",
       "AboutURL is not an http:// or https:// address"},
      {"StatusRect", "StatusRect = 1,2,3", "StatusRect is not four numbers"},
      {"TitleText", "TitleText = a\tb",
       "TitleText is not one line of UTF-8 text (control character U+0009"},
      {"UninstallName", "UninstallName = \xFF",
       "UninstallName is not one line of UTF-8 text"},
      {"SupportLine", "SupportLine =", "SupportLine has no value"},
      {"PublicKey", "PublicKey = keys/missing.pub",
       "missing.pub, which cannot be read"},
      {"PublicKey", "PublicKey = pictures/icon.png",
       "is not a minisign public key"},
      {"Image", "Image = pictures/big.png",
       "Image is 500x400 pixels, larger than the window (360x300)"},
      {"Image", "Image = keys/publisher.pub",
       "Image is neither a PNG nor a BMP picture"},
      {"ProgBarFill", "ProgBarFill = pictures/icon.png",
       "ProgBarFill is 48x48 pixels; ProgBarBG is 300x16"},
      {"ProgBarY", "ProgBarY = 290", "ProgBarY puts the bar (16 pixels high)"},
      {"StatusFontSize", "StatusFontSize = 0",
       "StatusFontSize must be at least 1"},
      {"StatusRect", "StatusRect = 280,20,60,20",
       "StatusRect puts the status text outside the window"},
      {"UninstallerIcon", "UninstallerIcon = pictures/acme.png",
       "UninstallerIcon is 300x150 pixels; an icon is square"},
      {"UninstallerIcon", "UninstallerIcon = keys/publisher.pub",
       "UninstallerIcon is neither a PNG picture nor an icon file"},
      {"Nothing", "just words", "expected NAME = VALUE, found \"just words\""},
      {"SupportLine", "SupportLine = \"open",
       "SupportLine has a quote that is"},
      {"SupportLine", "SupportLine = \"a\" b",
       "SupportLine has a quote that is"},
      {"Nothing", "CoreName = C_Other",
       "CoreName is set again (first on line 4)"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> faults = Faults(Text(c.key, c.line));
    const std::string where = folder_.Join("product.ini") + ":" +
                              std::to_string(LineOf(c.key)) + ": ";
    bool found = false;
    for (const std::string& fault : faults)
      found = found || (fault.find(where) == 0 &&
                        fault.find(c.fault) != std::string::npos);
    // Showing the first fault tells a wrong message apart from the right message on a wrong line.
    EXPECT_TRUE(found) << "no \"" << where << c.fault << "\" for " << c.line
                       << (faults.empty() ? "" : "; first: " + faults[0]);
  }
}

// A missing required setting gives a fault with the file's path but no line, since it sits on no
// line.
TEST_F(ProductFileTest, MissingRequiredSettingsAreRefusedOptionalOnesNot) {
  const std::string path = folder_.Join("product.ini");
  for (const char* key : {"TopicName", "PublicKey", "Icon", "Width"}) {
    const std::vector<std::string> faults = Faults(Text(key, ""));
    // Exactly one fault: with Width left out, the picture checks that compare sizes to the window
    // must not report faults of their own.
    ASSERT_EQ(faults.size(), 1u) << key;
    EXPECT_EQ(faults[0], path + ": " + key + " is missing");
  }
  for (const char* key : {"MakerName", "WindowBG", "SupportLine", "AboutURL",
                          "UninstallerIcon"}) {
    const std::vector<std::string> faults = Faults(Text(key, ""));
    EXPECT_TRUE(faults.empty()) << key << ": " << faults.front();
  }
}

// Every key of the installer's configuration can be set by its own name,
// so a key added there cannot be forgotten here.
TEST_F(ProductFileTest, EveryConfigurationKeyIsASetting) {
  // Only parsing runs, so each key must be accepted by name; the value x is never checked against
  // that key's rules.
  const InstallerConfig config(nullptr);
  for (const auto& entry : config.entries()) {
    std::vector<std::string> faults;
    ParseProductFile(entry.first + " = x\n", "p.ini", &faults);
    EXPECT_TRUE(faults.empty()) << faults.front();
  }
}

}  // namespace
