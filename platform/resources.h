// The resources compiled into the running program (tools/rc turns a
// product's resource script into a resource directory linked into the
// executable). Types are numeric as on Windows (kResourceString, ...) or
// named ("PNG"). Lookups read the directory each time; nothing is cached.
#ifndef PLATFORM_RESOURCES_H_
#define PLATFORM_RESOURCES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint16_t kResourceBitmap = 2;
inline constexpr uint16_t kResourceIcon = 3;
inline constexpr uint16_t kResourceString = 6;
inline constexpr uint16_t kResourceGroupIcon = 14;
inline constexpr uint16_t kLanguageEnglishUS = 1033;

struct ResourceData {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// A resource of a numeric type, or of a named type when `type_name` is not
// empty. Language 0 takes the first language present. False when absent.
bool FindResource(uint16_t type,
                  const std::string& type_name,
                  uint32_t id,
                  uint16_t language,
                  ResourceData* found);

// Whether the program's resources are whole. False, with the reason in
// `why` (naming the program's file), when they were damaged after the
// build: a program must then not start, as its names, folders and key are
// not its own. A program without resources is whole.
bool ProgramResourcesIntact(std::string* why);

// Storage layouts follow the Windows resource formats: a string table is
// stored in blocks of 16 counted UTF-16 strings (block id / 16 + 1, entry
// id % 16); a bitmap is the .bmp without its 14-byte file header; an icon is
// a group directory (kResourceGroupIcon) naming icon images (kResourceIcon)
// by id, each a device-independent bitmap or a PNG.

}  // namespace platform

#endif  // PLATFORM_RESOURCES_H_
