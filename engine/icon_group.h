// The program's icons from its resources: an icon group is a directory
// naming icon images by id, several sizes and colour depths of one
// picture. Images are PNG or device-independent bitmaps with an AND mask.
// Any thread; never throws.
#ifndef ENGINE_ICON_GROUP_H_
#define ENGINE_ICON_GROUP_H_

#include <cstdint>
#include <vector>

#include "platform/canvas.h"

// Every size of icon group `id`, the deepest colour of each, largest
// first; images that are missing or damaged are left out. Empty when the
// group is missing or damaged.
std::vector<platform::Image> LoadIconImages(uint32_t id);

// The largest image of the group, the deepest colour first among equals
// (what a window shows); empty when the group, the image or its data are
// missing or damaged.
platform::Image LoadLargestIcon(uint32_t id);

#endif  // ENGINE_ICON_GROUP_H_
