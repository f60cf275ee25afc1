// Turns image files into the bytes that Windows keeps as resources.
#ifndef TOOLS_RC_RESOURCE_FILES_H_
#define TOOLS_RC_RESOURCE_FILES_H_

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace rc {

class ResourceFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A .bmp file without its 14-byte file header (the resource starts at the
// info header). Throws ResourceFileError for a file that is not a bitmap.
std::vector<uint8_t> BitmapResourceData(const std::vector<uint8_t>& file);

struct IconResources {
  std::vector<uint8_t> group;  // the group directory naming the images
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> images;  // id, data
};

// Splits a .ico file into its images (ids first_image_id, +1, ...) and the
// group directory that lists them. Throws ResourceFileError for a damaged
// or empty icon file.
IconResources SplitIconFile(const std::vector<uint8_t>& file,
                            uint32_t first_image_id);

}  // namespace rc

#endif  // TOOLS_RC_RESOURCE_FILES_H_
