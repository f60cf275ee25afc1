// The resources a checked product file gives the installer and its
// uninstaller: the configuration strings as a string table, the window's
// picture and the bar's two pictures as "PNG" resources (a BMP is
// converted), the icons as icon groups (from a PNG or an ICO file).
//
// Pictures are checked against the window they are drawn in: the picture
// no larger than the window, the bar's two pictures of one size inside it,
// the status text inside it, icons square. Faults are appended as
// "FILE:LINE: what". Reads the picture files; any thread; nothing throws.
#ifndef TOOLS_PUBLISH_PRODUCT_RESOURCES_H_
#define TOOLS_PUBLISH_PRODUCT_RESOURCES_H_

#include <string>
#include <vector>

#include "platform/linux/resource_block.h"
#include "tools/publish/product_file.h"

std::vector<platform::ResourceBlockItem> ProductResources(
    const ProductFile& file,
    const CheckedProduct& checked,
    std::vector<std::string>* faults);

#endif  // TOOLS_PUBLISH_PRODUCT_RESOURCES_H_
