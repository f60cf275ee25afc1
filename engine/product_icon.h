// The product's icon in the user's icon theme. A program file on this
// platform carries no icon, so the installer writes its own icon group
// (the "Icon" resource its window shows) as PNG files where the desktop
// looks for application icons, and its menu and desktop entries name it
// with Icon=.
//
// Files: `UserIconsFolder()`/hicolor/<n>x<n>/apps/<name>.png, one per
// square size of the group. Runs on the window thread; blocks on the file
// system; never throws.
#ifndef ENGINE_PRODUCT_ICON_H_
#define ENGINE_PRODUCT_ICON_H_

#include <string>
#include <vector>

#include "platform/canvas.h"

// $XDG_DATA_HOME/icons (default ~/.local/share/icons); empty when no home
// is known or shortcuts take their icon from their target (Windows): then
// no icon file is written.
std::string UserIconsFolder();

// The icon's name, unique to the product: the maker's folder name and the
// topic, joined by '-', every character other than ASCII letters, digits,
// '-', '_' and '.' replaced by '_' (icon names are file names and Icon=
// values).
std::string ProductIconName(const std::string& maker, const std::string& topic);

// Where WriteProductIcons writes the square `image`.
std::string ProductIconPath(const platform::Image& image,
                            const std::string& icons_dir,
                            const std::string& name);

// Writes each square image of `images` as `icons_dir`/hicolor/<n>x<n>/
// apps/`name`.png (atomically, folders created as needed) and appends the
// path to `written`. False, reported to the log, when an image cannot be
// encoded or written (the others are still written) and when no image is
// square; true with nothing written for an empty list (a product without
// an icon).
bool WriteProductIcons(const std::vector<platform::Image>& images,
                       const std::string& icons_dir,
                       const std::string& name,
                       std::vector<std::string>* written);

#endif  // ENGINE_PRODUCT_ICON_H_
