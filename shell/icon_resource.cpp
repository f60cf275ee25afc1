/*
 * Passes the icon group id unchanged to LoadLargestIcon and returns its image as is.
 */
#include "shell/icon_resource.h"

#include "engine/icon_group.h"

platform::Image LoadIconResource(uint32_t id) {
  return LoadLargestIcon(id);
}
