/*
 * Looks up resource `id` first under the named type "PNG" and decodes it as PNG, otherwise under
 * the bitmap type, and returns an empty image when neither exists.
 */
#include "engine/image_resource.h"

#include "platform/resources.h"

platform::Image LoadImageResource(uint32_t id) {
  platform::ResourceData found;
  if (platform::FindResource(0, "PNG", id, 0, &found))
    return platform::DecodePng(found.data, found.size);
  if (platform::FindResource(platform::kResourceBitmap, "", id, 0, &found))
    return platform::DecodeBitmap(found.data, found.size);
  return {};
}
