/*
 * Replaces or reads the bytes of a named section in a 64-bit ELF image held in memory.
 * ReplaceElfSection parses the layout and uses PlanMove to work out how far everything after the
 * section must move. It rebuilds the image around the new content, then updates the ELF header's
 * section table offset and, through Patch, each section header.
 */
#include "tools/publish/elf_section_writer.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/elf_sections.h"

namespace {

// Shifting by a multiple of this keeps any following section and the
// section table at its alignment.
constexpr uint64_t kLeastShiftUnit = 16;

bool Refuse(std::string* why, const std::string& text) {
  if (why != nullptr)
    *why = text;
  return false;
}

platform::ElfReader MemoryReader(const std::vector<uint8_t>& image) {
  return [&image](uint64_t offset, size_t size, void* buffer) {
    // Comparing size against the bytes left means offset plus size is never computed, so it cannot
    // overflow.
    if (offset > image.size() || size > image.size() - offset)
      return false;
    std::memcpy(buffer, image.data() + offset, size);
    return true;
  };
}

bool Layout(const std::vector<uint8_t>& image,
            platform::ElfLayout* layout,
            std::string* why) {
  return platform::ReadElfLayout(MemoryReader(image), image.size(), layout,
                                 why);
}

// Signed multiple of `unit` at or above `value`.
int64_t RoundUp(int64_t value, int64_t unit) {
  const int64_t quotient = value / unit;
  // Integer division truncates toward zero, which already rounds negatives up: RoundUp(37, 16) is
  // 48 and RoundUp(-20, 16) is -16.
  return (quotient + (value % unit > 0 ? 1 : 0)) * unit;
}

struct Move {
  uint64_t from = 0;  // where the bytes that move start (the old end)
  int64_t by = 0;
};

// Where what follows the section starts, and how far it moves.
Move PlanMove(const platform::ElfLayout& layout,
              const platform::ElfSection& section,
              uint64_t file_size,
              uint64_t new_size) {
  const uint64_t old_end = section.offset + section.size;
  uint64_t next = file_size;
  uint64_t unit = kLeastShiftUnit;
  for (const platform::ElfSection& other : layout.sections) {
    // Sections that are empty or start before the old end stay put. The nearest later section, or
    // the section table, marks where moving begins, and the largest alignment among those later
    // sections sets the unit.
    if (&other == &section || other.size == 0 || other.offset < old_end)
      continue;
    next = std::min(next, other.offset);
    unit = std::max(unit, other.alignment);
  }
  if (layout.section_table_offset >= old_end)
    next = std::min(next, layout.section_table_offset);
  const int64_t needed = static_cast<int64_t>(section.offset + new_size) -
                         static_cast<int64_t>(next);
  // Example: a section at 0x1000 of size 0x100 with the next at 0x1100 and a new size of 0x125
  // needs 37, rounded to 48, so 11 zero bytes pad it; a shrink to 0x80 gives -128.
  return Move{next, RoundUp(needed, static_cast<int64_t>(unit))};
}

Elf64_Shdr* SectionHeader(std::vector<uint8_t>* image,
                          const platform::ElfLayout& layout,
                          size_t index) {
  return reinterpret_cast<Elf64_Shdr*>(
      image->data() + layout.section_table_offset + index * sizeof(Elf64_Shdr));
}

// The headers of the rebuilt image: the section's new size, and every
// offset at or past the moved bytes shifted with them.
void Patch(std::vector<uint8_t>* image,
           const platform::ElfLayout& layout,
           size_t index,
           uint64_t new_size,
           const Move& move) {
  for (size_t i = 0; i < layout.sections.size(); ++i) {
    Elf64_Shdr header;
    std::memcpy(&header, SectionHeader(image, layout, i), sizeof header);
    if (i == index)
      header.sh_size = new_size;
    else if (header.sh_offset >= move.from && header.sh_offset != 0)
      header.sh_offset += static_cast<uint64_t>(move.by);
    std::memcpy(SectionHeader(image, layout, i), &header, sizeof header);
  }
}

}  // namespace

bool ReplaceElfSection(std::vector<uint8_t>* image,
                       const std::string& name,
                       const std::vector<uint8_t>& content,
                       std::string* why) {
  platform::ElfLayout layout;
  if (!Layout(*image, &layout, why))
    return false;
  const platform::ElfSection* section = platform::FindElfSection(layout, name);
  if (section == nullptr)
    return Refuse(why, "it has no section " + name);
  // Only a section that is not loaded into memory and holds file bytes is resized here.
  if ((section->flags & SHF_ALLOC) != 0 || section->type != SHT_PROGBITS)
    return Refuse(why, "its section " + name + " is loaded with the program");
  // Any entry of layout.loaded whose second value lies past the section's offset makes this
  // refuse.
  for (const auto& loaded : layout.loaded) {
    if (loaded.second > section->offset)
      return Refuse(why, "its section " + name + " lies inside the program");
  }
  const Move move = PlanMove(layout, *section, image->size(), content.size());
  std::vector<uint8_t> rebuilt(
      image->begin(),
      image->begin() + static_cast<std::ptrdiff_t>(section->offset));
  rebuilt.insert(rebuilt.end(), content.begin(), content.end());
  // Since `by` is at least the needed shift, move.from + by is never below the section's offset
  // plus the new size; the gap is zero-filled before the moved tail is copied.
  rebuilt.resize(static_cast<size_t>(static_cast<int64_t>(move.from) + move.by),
                 0);
  rebuilt.insert(rebuilt.end(),
                 image->begin() + static_cast<std::ptrdiff_t>(move.from),
                 image->end());
  // The new offset is stored in `layout` before Patch, which reads the section headers from their
  // new place in the rebuilt image.
  if (layout.section_table_offset >= move.from) {
    layout.section_table_offset += static_cast<uint64_t>(move.by);
    Elf64_Ehdr header;
    std::memcpy(&header, rebuilt.data(), sizeof header);
    header.e_shoff = layout.section_table_offset;
    std::memcpy(rebuilt.data(), &header, sizeof header);
  }
  // Patch pairs this index with header i of the table.
  const size_t index = static_cast<size_t>(section - layout.sections.data());
  Patch(&rebuilt, layout, index, content.size(), move);
  image->swap(rebuilt);
  return true;
}

bool ElfSectionContent(const std::vector<uint8_t>& image,
                       const std::string& name,
                       std::vector<uint8_t>* content,
                       std::string* why) {
  platform::ElfLayout layout;
  if (!Layout(image, &layout, why))
    return false;
  const platform::ElfSection* section = platform::FindElfSection(layout, name);
  if (section == nullptr)
    return Refuse(why, "it has no section " + name);
  const auto begin =
      image.begin() + static_cast<std::ptrdiff_t>(section->offset);
  // The bytes are copied out, and the image is left unchanged.
  content->assign(begin, begin + static_cast<std::ptrdiff_t>(section->size));
  return true;
}
