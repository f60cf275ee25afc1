/*
 * Turns a checked product into resource items for the installer: one English (US) string table
 * holding the window class name and every checked string, PNG resources for the window picture and
 * the progress bar's two pictures, and a group-icon item plus icon items for each icon. Builder
 * holds the inputs, appends faults, and collects items in a fixed order in Build. Pictures are
 * checked against the window size and each other, and are added only when they pass. One counter
 * numbers the icon images across both icons.
 */
#include "tools/publish/product_resources.h"

#include <cstring>

#include "engine/installer_config.h"
#include "platform/canvas.h"
#include "platform/plain_text.h"
#include "platform/png_encoder.h"
#include "platform/resources.h"
#include "tools/rc/rc_script.h"
#include "tools/rc/resource_files.h"

namespace {

// The class name of the installer's window (string 109), as every product
// built here has it.
constexpr char kWindowClassName[] = "INSTALLER";
// Set before the checked strings in AddStrings; a checked string with the same id would replace it
// in the map.
constexpr uint32_t kWindowClassId = 109;
// A PNG icon with a longer side is refused in IconFile.
constexpr int32_t kMostIconSide = 1024;

struct Picture {
  std::string key;
  platform::Image image;
  // The PNG file's own bytes, or a PNG re-encoded from a BMP.
  std::vector<uint8_t> png;  // what the resource holds
};

class Builder {
 public:
  Builder(const ProductFile& file,
          const CheckedProduct& checked,
          std::vector<std::string>* faults)
      : file_(file), checked_(checked), faults_(faults) {}

  std::vector<platform::ResourceBlockItem> Build() {
    AddStrings();
    Picture image, bar, fill;
    // A picture that cannot be read was already reported, so it is skipped here without a second
    // fault.
    if (ReadPicture("Image", &image) && FitsWindow(image))
      Add(std::move(image));
    // The bar is read first and the fill is read on the left of &&, so both are always read and
    // both can report faults.
    const bool have_bar = ReadPicture("ProgBarBG", &bar);
    if (ReadPicture("ProgBarFill", &fill) && have_bar && BarFits(bar, fill)) {
      Add(std::move(bar));
      Add(std::move(fill));
    }
    CheckStatusText();
    AddIcon("Icon");
    AddIcon("UninstallerIcon");
    // Moves the items out, so Build is meant to run once per Builder.
    return std::move(items_);
  }

 private:
  void Fault(const std::string& key, const std::string& what) {
    // The fault carries the line of the setting it names, or only the path when the key is unset.
    faults_->push_back(ProductFault(file_, key, key + " " + what));
  }

  int32_t Id(const std::string& key) const {
    return config_.GetResourceId(key);
  }

  // The checked number of `key`, -1 when it has none.
  long Number(const std::string& key) const {
    auto it = checked_.strings.find(Id(key));
    return it == checked_.strings.end() ? -1 : std::stol(it->second);
  }

  void AddStrings() {
    std::map<rc::StringTableKey, std::u16string> strings;
    strings[{platform::kLanguageEnglishUS, kWindowClassId}] =
        Utf16(kWindowClassName);
    for (const auto& string : checked_.strings) {
      strings[{platform::kLanguageEnglishUS,
               static_cast<uint32_t>(string.first)}] = Utf16(string.second);
    }
    // StringTableResources packs the strings into blocks; each block becomes an item with a
    // numeric type and no type name.
    for (rc::CompiledResource& block : rc::StringTableResources(strings)) {
      items_.push_back(platform::ResourceBlockItem{
          block.type, "", block.id, block.language, std::move(block.data)});
    }
  }

  // The checks made the text well-formed UTF-8.
  static std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (size_t at = 0; at < text.size();) {
      uint32_t code = 0;
      const size_t length = platform::Utf8CharacterLength(text, at, &code);
      // Stops at the first sequence it cannot decode.
      if (length == 0)
        break;
      // Code points above the BMP become surrogate pairs: U+1F600 minus 0x10000 is 0xF600, which
      // gives 0xD83D then 0xDE00.
      if (code >= 0x10000) {
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (code >> 10));
        out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
      } else {
        out += static_cast<char16_t>(code);
      }
      at += length;
    }
    return out;
  }

  bool ReadFile(const std::string& key, std::vector<uint8_t>* bytes) {
    auto it = checked_.files.find(key);
    // No entry means the key was absent or already faulted, so no new fault is added.
    if (it == checked_.files.end())
      return false;
    std::string text, why;
    if (!rc::ReadRegularFile(it->second, &text, &why)) {
      Fault(key, "names " + it->second + ", which cannot be read: " + why);
      return false;
    }
    bytes->assign(text.begin(), text.end());
    return true;
  }

  static bool IsPng(const std::vector<uint8_t>& bytes) {
    // Tests only the first four signature bytes; DecodePng settles whether the file is really a
    // PNG.
    return bytes.size() > 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0;
  }

  bool ReadPicture(const std::string& key, Picture* picture) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(key, &bytes))
      return false;
    picture->key = key;
    const bool png = IsPng(bytes);
    const bool bmp = bytes.size() > 2 && bytes[0] == 'B' && bytes[1] == 'M';
    if (!png && !bmp) {
      Fault(key, "is neither a PNG nor a BMP picture");
      return false;
    }
    picture->image = png ? platform::DecodePng(bytes.data(), bytes.size())
                         : platform::DecodeBitmap(bytes.data(), bytes.size());
    if (picture->image.Empty()) {
      Fault(key, std::string("cannot be read as a ") + (png ? "PNG" : "BMP") +
                     " picture");
      return false;
    }
    // A PNG is stored byte for byte; a BMP is decoded and re-encoded so that every picture
    // resource is a PNG.
    if (png) {
      picture->png = std::move(bytes);
      return true;
    }
    std::string encoded;
    if (!platform::EncodePng(picture->image, &encoded)) {
      Fault(key, "cannot be converted to PNG");
      return false;
    }
    picture->png.assign(encoded.begin(), encoded.end());
    return true;
  }

  static std::string Size(const platform::Image& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height);
  }

  bool FitsWindow(const Picture& picture) {
    const long width = Number("Width"), height = Number("Height");
    // A missing Width or Height was already reported, so the size check is skipped.
    if (width < 0 || height < 0)
      return true;
    if (picture.image.width > width || picture.image.height > height) {
      Fault(picture.key,
            "is " + Size(picture.image) + " pixels, larger than the window (" +
                std::to_string(width) + "x" + std::to_string(height) + ")");
      return false;
    }
    return true;
  }

  bool BarFits(const Picture& bar, const Picture& fill) {
    if (bar.image.width != fill.image.width ||
        bar.image.height != fill.image.height) {
      Fault(fill.key, "is " + Size(fill.image) + " pixels; ProgBarBG is " +
                          Size(bar.image) +
                          ": the bar's pictures must be "
                          "of one size");
      return false;
    }
    const long y = Number("ProgBarY"), height = Number("Height");
    // Example: ProgBarY 480 with a bar 24 pixels high in a window 500 high gives 504 > 500, a
    // fault.
    if (y >= 0 && height >= 0 && y + bar.image.height > height) {
      Fault("ProgBarY", "puts the bar (" + std::to_string(bar.image.height) +
                            " pixels high) below the window's bottom (" +
                            std::to_string(height) + ")");
      return false;
    }
    // The fill is known to be the same size, so checking the bar covers both.
    return FitsWindow(bar);
  }

  void CheckStatusText() {
    auto rect = checked_.strings.find(Id("StatusRect"));
    const long width = Number("Width"), height = Number("Height");
    // kNumber accepts 0, so a zero font size is caught only here.
    if (Number("StatusFontSize") == 0)
      Fault("StatusFontSize", "must be at least 1");
    if (rect == checked_.strings.end() || width < 0 || height < 0)
      return;
    const ConfigRect r = ParseConfigRect(rect->second);
    // Example: "280,20,60,20" in a 400x300 window gives 20+20 < 400 but 280+60 = 340 > 300, so a
    // fault.
    if (r.left + r.rightMargin >= width || r.top + r.height > height ||
        r.height == 0) {
      Fault("StatusRect", "puts the status text outside the window (" +
                              std::to_string(width) + "x" +
                              std::to_string(height) + ")");
    }
  }

  void Add(Picture picture) {
    // Numeric type 0 with the type name "PNG", and the id taken from the configuration key.
    items_.push_back(platform::ResourceBlockItem{
        0, "PNG", static_cast<uint32_t>(Id(picture.key)),
        platform::kLanguageEnglishUS, std::move(picture.png)});
  }

  // An icon file of one PNG image, as an ICO file would hold it.
  static std::vector<uint8_t> IconFileOf(const platform::Image& image,
                                         const std::vector<uint8_t>& png) {
    // ICO header: reserved 0, type 1 (icon), one image, as little-endian 16-bit values.
    std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0};
    const auto side = [](int32_t pixels) {
      // An ICO entry's width and height bytes use 0 for 256 pixels or more.
      return static_cast<uint8_t>(pixels >= 256 ? 0 : pixels);
    };
    const uint32_t size = static_cast<uint32_t>(png.size());
    const uint8_t entry[16] = {side(image.width),
                               side(image.height),
                               0,
                               0,
                               1,
                               0,
                               32,
                               0,
                               static_cast<uint8_t>(size),
                               static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(size >> 16),
                               static_cast<uint8_t>(size >> 24),
                               22,
                               0,
                               0,
                               0};
    // The image data starts at offset 22: the 6-byte header plus one 16-byte entry, as the entry's
    // last field says.
    ico.insert(ico.end(), entry, entry + sizeof entry);
    ico.insert(ico.end(), png.begin(), png.end());
    return ico;
  }

  bool IconFile(const std::string& key, std::vector<uint8_t>* ico) {
    if (!ReadFile(key, ico))
      return false;
    // Bytes that are not PNG pass through unchanged for SplitIconFile to parse as an ICO file.
    if (!IsPng(*ico))
      return true;
    const platform::Image image = platform::DecodePng(ico->data(), ico->size());
    if (image.Empty()) {
      Fault(key, "cannot be read as a PNG picture");
      return false;
    }
    if (image.width != image.height || image.width > kMostIconSide) {
      Fault(key, "is " + Size(image) + " pixels; an icon is square, at most " +
                     std::to_string(kMostIconSide) + " pixels a side");
      return false;
    }
    *ico = IconFileOf(image, *ico);
    return true;
  }

  // An ICO directory entry gives 0 for 256 pixels.
  static bool HasSquareImage(const std::vector<uint8_t>& group) {
    // A group holds a 6-byte header and then 14-byte entries; the first two bytes of each entry
    // are its width and height, and 256 is stored as 0 in both, so equality still holds.
    for (size_t at = 6; at + 14 <= group.size(); at += 14) {
      if (group[at] == group[at + 1])
        return true;
    }
    return false;
  }

  void AddIcon(const std::string& key) {
    std::vector<uint8_t> ico;
    if (!IconFile(key, &ico))
      return;
    rc::IconResources icon;
    // SplitIconFile reports a malformed file by throwing; catching it turns that into a fault, so
    // Build itself never throws.
    try {
      icon = rc::SplitIconFile(ico, next_icon_image_);
    } catch (const rc::ResourceFileError& error) {
      Fault(key, std::string("is neither a PNG picture nor an icon file (") +
                     error.what() + ")");
      return;
    }
    if (!HasSquareImage(icon.group)) {
      Fault(key, "holds no square picture; an icon is square");
      return;
    }
    // The counter moves past the ids of this icon's images, so UninstallerIcon's images do not
    // reuse Icon's.
    next_icon_image_ += static_cast<uint32_t>(icon.images.size());
    items_.push_back(platform::ResourceBlockItem{
        platform::kResourceGroupIcon, "", static_cast<uint32_t>(Id(key)),
        platform::kLanguageEnglishUS, std::move(icon.group)});
    for (auto& image : icon.images) {
      items_.push_back(platform::ResourceBlockItem{
          platform::kResourceIcon, "", image.first,
          platform::kLanguageEnglishUS, std::move(image.second)});
    }
  }

  const ProductFile& file_;
  const CheckedProduct& checked_;
  std::vector<std::string>* faults_;
  const InstallerConfig config_{nullptr};
  // First id handed to SplitIconFile for icon images.
  uint32_t next_icon_image_ = 1;
  std::vector<platform::ResourceBlockItem> items_;
};

}  // namespace

std::vector<platform::ResourceBlockItem> ProductResources(
    const ProductFile& file,
    const CheckedProduct& checked,
    std::vector<std::string>* faults) {
  // Faults are appended to faults; the items cover only the pictures and icons that passed.
  return Builder(file, checked, faults).Build();
}
