/*
 * Reads the header, loadable segments and section table of a 64-bit little-endian ELF file through
 * a caller-supplied reader, and checks each offset and size against the file size before using it.
 * ReadElfLayout runs ReadHeader, then ReadLoaded, then reads the whole section table and its name
 * table, and builds one ElfSection per entry in table order. Any failed check stops the read and
 * leaves its reason in `why`. FindElfSection then looks names up in the filled layout.
 */
#include "platform/linux/elf_sections.h"

#include <elf.h>

#include <cstring>

namespace platform {
namespace {

// A section table larger than this is not one of our programs'.
constexpr uint16_t kMostSections = 4096;

// Stores the reason only when the caller asked for one and returns false, so each check can end in
// a single return.
bool Refuse(std::string* why, const std::string& text) {
  if (why != nullptr)
    *why = text;
  return false;
}

// Written as a subtraction rather than `offset + size <= file_size` so a huge size cannot wrap
// round; the first test keeps the subtraction from going below zero. Example: offset 90 and size
// 20 in a 100-byte file fail.
bool Inside(uint64_t offset, uint64_t size, uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

bool ReadHeader(const ElfReader& read, Elf64_Ehdr* header, std::string* why) {
  if (!read(0, sizeof *header, header) ||
      std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) {
    return Refuse(why, "it is not an ELF file");
  }
  if (header->e_ident[EI_CLASS] != ELFCLASS64 ||
      header->e_ident[EI_DATA] != ELFDATA2LSB) {
    return Refuse(why, "it is not a 64-bit little-endian ELF file");
  }
  // Entries are read straight into these structures, so their sizes must match exactly. e_shstrndx
  // must name an existing entry because it is later indexed without a further check.
  if (header->e_shentsize != sizeof(Elf64_Shdr) ||
      header->e_phentsize != sizeof(Elf64_Phdr) || header->e_shnum == 0 ||
      header->e_shnum > kMostSections ||
      header->e_shstrndx >= header->e_shnum) {
    return Refuse(why, "its section table is not one this program reads");
  }
  return true;
}

bool ReadLoaded(const ElfReader& read,
                const Elf64_Ehdr& header,
                uint64_t file_size,
                ElfLayout* layout,
                std::string* why) {
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program;
    // Program headers are not checked with Inside; a read that the file cannot satisfy fails
    // instead.
    if (!read(header.e_phoff + uint64_t{i} * sizeof program, sizeof program,
              &program)) {
      return Refuse(why, "its program headers lie outside the file");
    }
    if (program.p_type != PT_LOAD)
      continue;
    if (!Inside(program.p_offset, program.p_filesz, file_size))
      return Refuse(why, "a loaded segment lies outside the file");
    // Stored as a half-open range: a segment at offset 4096 with 100 bytes becomes [4096, 4196).
    layout->loaded.emplace_back(program.p_offset,
                                program.p_offset + program.p_filesz);
  }
  return true;
}

// An offset beyond the table, or a name with no terminating NUL inside it, gives an empty name
// rather than a failure.
std::string NameAt(const std::vector<char>& names, uint32_t at) {
  if (at >= names.size())
    return std::string();
  const void* end = std::memchr(names.data() + at, 0, names.size() - at);
  if (end == nullptr)
    return std::string();
  return std::string(names.data() + at, static_cast<const char*>(end));
}

}  // namespace

bool ReadElfLayout(const ElfReader& read,
                   uint64_t file_size,
                   ElfLayout* layout,
                   std::string* why) {
  Elf64_Ehdr header;
  if (!ReadHeader(read, &header, why))
    return false;
  *layout = ElfLayout();
  layout->section_table_offset = header.e_shoff;
  if (!ReadLoaded(read, header, file_size, layout, why))
    return false;
  std::vector<Elf64_Shdr> table(header.e_shnum);
  // At most 4096 entries of 64 bytes are read, so the product stays small. Inside is checked first
  // so `read` is never asked for bytes past the end.
  if (!Inside(header.e_shoff, table.size() * sizeof(Elf64_Shdr), file_size) ||
      !read(header.e_shoff, table.size() * sizeof(Elf64_Shdr), table.data())) {
    return Refuse(why, "its section table lies outside the file");
  }
  // The index is in range because ReadHeader required e_shstrndx to be below e_shnum.
  const Elf64_Shdr& names_header = table[header.e_shstrndx];
  if (!Inside(names_header.sh_offset, names_header.sh_size, file_size))
    return Refuse(why, "its section names lie outside the file");
  std::vector<char> names(names_header.sh_size);
  if (!read(names_header.sh_offset, names.size(), names.data()))
    return Refuse(why, "its section names cannot be read");
  for (const Elf64_Shdr& entry : table) {
    ElfSection section;
    section.name = NameAt(names, entry.sh_name);
    section.type = entry.sh_type;
    section.flags = entry.sh_flags;
    section.offset = entry.sh_offset;
    // SHT_NOBITS sections take no bytes in the file, so only their offset has to lie within it.
    section.size = entry.sh_type == SHT_NOBITS ? 0 : entry.sh_size;
    section.alignment = entry.sh_addralign;
    // Each entry must lie in the file, including the null entry at index 0, whose offset and size
    // are 0.
    if (!Inside(section.offset, section.size, file_size))
      return Refuse(why, "section " + section.name + " lies outside the file");
    layout->sections.push_back(section);
  }
  return true;
}

const ElfSection* FindElfSection(const ElfLayout& layout,
                                 const std::string& name) {
  // Linear search that returns the first match. The pointer stays valid only while the layout's
  // sections are left unchanged.
  for (const ElfSection& section : layout.sections) {
    if (section.name == name)
      return &section;
  }
  return nullptr;
}

}  // namespace platform
