/*
 * Writes the product's icon images as PNG files into an icon-theme folder tree. ProductIconName
 * builds a file-safe name, and ProductIconPath turns an image's size into
 * hicolor/<w>x<h>/apps/<name>.png under the icons folder. WriteProductIcons loops over the square
 * images and lets WriteOne encode each one and save it atomically. Each failure is logged and
 * makes the result false, but the remaining images are still tried.
 */
#include "engine/product_icon.h"

#include "platform/png_encoder.h"
#include "platform/saved_file.h"
#include "platform/shell_link.h"
#include "support/basic_logger.h"
#include "support/system_error_text.h"

namespace {

constexpr const char* kTheme = "hicolor";

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

bool WriteOne(const platform::Image& image,
              const std::string& folder,
              const std::string& path) {
  std::string png;
  if (!platform::EncodePng(image, &png)) {
    LogError("Installer::CreateLinks(): Could not encode the %ix%i icon",
             image.width, image.height);
    return false;
  }
  if (!platform::CreateFolders(folder) ||
      !platform::SaveFileAtomically(path, png)) {
    const std::string reason = LastSystemErrorText();
    LogError("Installer::CreateLinks(): Could not write icon %s: %s",
             path.c_str(), reason.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string UserIconsFolder() {
  return platform::ShortcutIconFolder();
}

std::string ProductIconName(const std::string& maker,
                            const std::string& topic) {
  std::string name = maker + "-" + topic;
  // Works on bytes, so each byte of a multi-byte UTF-8 character becomes its own '_'. Maker "Acme
  // Co" and topic "Maps" give "Acme_Co-Maps".
  for (char& c : name) {
    if (!IsNameCharacter(c))
      c = '_';
  }
  return name;
}

std::string ProductIconPath(const platform::Image& image,
                            const std::string& icons_dir,
                            const std::string& name) {
  const std::string size =
      std::to_string(image.width) + "x" + std::to_string(image.height);
  return icons_dir + "/" + kTheme + "/" + size + "/apps/" + name + ".png";
}

bool WriteProductIcons(const std::vector<platform::Image>& images,
                       const std::string& icons_dir,
                       const std::string& name,
                       std::vector<std::string>* written) {
  if (images.empty() || icons_dir.empty())
    return true;
  bool ok = true;
  bool any_square = false;
  for (const platform::Image& image : images) {
    if (image.width != image.height)
      continue;
    any_square = true;
    const std::string path = ProductIconPath(image, icons_dir, name);
    const std::string folder = path.substr(0, path.rfind('/'));
    if (WriteOne(image, folder, path)) {
      LogMessage("Installer::CreateLinks(): Icon saved to %s", path.c_str());
      written->push_back(path);
    } else {
      ok = false;
    }
  }
  // Non-square images are skipped without a log line of their own. Only the absence of any square
  // image is reported, and it fails the call.
  if (!any_square)
    LogError("Installer::CreateLinks(): The icon has no square image");
  return ok && any_square;
}
