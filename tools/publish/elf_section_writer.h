// Replaces the content of one section of an ELF program in memory, as
// `objcopy --update-section` does for a section the loader does not map:
// the bytes after it (other unmapped sections, the section table) move by
// a multiple of their alignment, nothing the program runs moves, so the
// program still loads and runs.
//
// Refused, with the reason: a file that is not a 64-bit ELF file, a
// section that is missing, mapped by the loader, or lies before the end of
// something the loader maps. Pure function; nothing throws.
#ifndef TOOLS_PUBLISH_ELF_SECTION_WRITER_H_
#define TOOLS_PUBLISH_ELF_SECTION_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

bool ReplaceElfSection(std::vector<uint8_t>* image,
                       const std::string& name,
                       const std::vector<uint8_t>& content,
                       std::string* why);

// The content of section `name` of `image`; false with the reason when
// the image has no such section.
bool ElfSectionContent(const std::vector<uint8_t>& image,
                       const std::string& name,
                       std::vector<uint8_t>* content,
                       std::string* why);

#endif  // TOOLS_PUBLISH_ELF_SECTION_WRITER_H_
