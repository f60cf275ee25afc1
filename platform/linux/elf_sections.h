// The section table of a 64-bit little-endian ELF file (the programs built
// here): where each named section lies in the file. The program reads its
// resource section through it (platform/linux/resource_section.cpp), the
// publisher's tool replaces that section through it.
//
// Any thread; blocking only as `read` blocks; nothing throws. A file that
// is not such an ELF file, or whose table points outside it, is refused
// with the reason.
#ifndef PLATFORM_LINUX_ELF_SECTIONS_H_
#define PLATFORM_LINUX_ELF_SECTIONS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ElfSection {
  std::string name;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t offset = 0;  // in the file
  uint64_t size = 0;    // bytes in the file (0 for a section without any)
  uint64_t alignment = 0;
};

struct ElfLayout {
  uint64_t section_table_offset = 0;
  std::vector<ElfSection> sections;
  // The file ranges the loader maps (program headers of type PT_LOAD), as
  // [offset, offset + size).
  std::vector<std::pair<uint64_t, uint64_t>> loaded;
};

// Reads `size` bytes at `offset` of the file into `buffer`; false when the
// file has fewer.
using ElfReader =
    std::function<bool(uint64_t offset, size_t size, void* buffer)>;

// The layout of the file of `file_size` bytes that `read` reads.
bool ReadElfLayout(const ElfReader& read,
                   uint64_t file_size,
                   ElfLayout* layout,
                   std::string* why);

// The section named `name`, or null.
const ElfSection* FindElfSection(const ElfLayout& layout,
                                 const std::string& name);

}  // namespace platform

#endif  // PLATFORM_LINUX_ELF_SECTIONS_H_
