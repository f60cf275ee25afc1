// The program's icon from its resources, for the window.
#ifndef SHELL_ICON_RESOURCE_H_
#define SHELL_ICON_RESOURCE_H_

#include <cstdint>

#include "platform/canvas.h"

// The icon group `id` (a group directory naming icon images by id), as one
// picture: the largest image of the group, the deepest colour first among
// equals. Images are PNG or device-independent bitmaps with an AND mask.
// Empty when the group, its images or their data are missing or damaged.
// Any thread; never throws.
platform::Image LoadIconResource(uint32_t id);

#endif  // SHELL_ICON_RESOURCE_H_
