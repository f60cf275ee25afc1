// The program's resources come from the resource block in its own file's
// section kResourceSectionName, which a publisher's tool may have replaced
// since the build; a program without that section may have a directory
// compiled in instead (kInstallerResources).
#include <string>

#include "platform/file_handle.h"
#include "platform/linux/elf_sections.h"
#include "platform/linux/resource_block.h"
#include "platform/process.h"
#include "platform/resource_directory.h"
#include "platform/resources.h"

// Weak so that a program without a compiled-in directory, or without the
// section (kResourceSectionAnchor), links; their addresses are then null.
extern "C" const platform::ResourceDirectory kInstallerResources
    __attribute__((weak));
extern "C" const char kInstallerResourceSection __attribute__((weak));

namespace platform {
namespace {

constexpr char kOwnFile[] = "/proc/self/exe";

struct LoadedResources {
  ResourceBlock block;
  ResourceDirectory directory{nullptr, 0};
  // Why the resources cannot be used; empty when they can.
  std::string damage;
};

void UseCompiledIn(LoadedResources* loaded) {
  const ResourceDirectory* compiled = &kInstallerResources;
  if (compiled != nullptr)
    loaded->directory = *compiled;
}

// The section's bytes; false with `why` when the file cannot be read as
// the program it is. `found` is false for a program without the section.
bool ReadSection(const FileHandle& file,
                 bool* found,
                 std::vector<uint8_t>* bytes,
                 std::string* why) {
  const ElfReader read = [&file](uint64_t at, size_t size, void* buffer) {
    return file.ReadAt(static_cast<int64_t>(at), buffer, size) ==
           static_cast<int64_t>(size);
  };
  ElfLayout layout;
  if (!ReadElfLayout(read, static_cast<uint64_t>(file.Size()), &layout, why))
    return false;
  const ElfSection* section = FindElfSection(layout, kResourceSectionName);
  *found = section != nullptr;
  if (section == nullptr)
    return true;
  if (section->size > kResourceBlockHeaderSize + kMaxResourcePayload) {
    *why = "its resource section is larger than any block";
    return false;
  }
  bytes->resize(section->size);
  if (!read(section->offset, bytes->size(), bytes->data())) {
    *why = "its resource section cannot be read";
    return false;
  }
  return true;
}

LoadedResources* Load() {
  auto* loaded = new LoadedResources;
  if (&kInstallerResourceSection == nullptr) {
    UseCompiledIn(loaded);
    return loaded;
  }
  const FileHandle file = FileHandle::OpenForReading(kOwnFile);
  std::vector<uint8_t> bytes;
  bool found = false;
  std::string why;
  if (!file.IsOpen()) {
    why = "the program cannot read its own file";
  } else if (ReadSection(file, &found, &bytes, &why) && !found) {
    why = "its resource section is missing";
  } else if (found && ParseResourceBlock(bytes.data(), bytes.size(),
                                         &loaded->block, &why)) {
    loaded->directory = {loaded->block.entries.data(),
                         loaded->block.entries.size()};
    return loaded;
  }
  loaded->damage = why;
  return loaded;
}

const LoadedResources& Loaded() {
  // Kept to the end of the process: every lookup hands out its pointers.
  static const LoadedResources* const loaded = Load();
  return *loaded;
}

}  // namespace

const ResourceDirectory& ProgramResourceDirectory() {
  return Loaded().directory;
}

bool ProgramResourcesIntact(std::string* why) {
  const std::string& damage = Loaded().damage;
  if (damage.empty())
    return true;
  if (why != nullptr)
    *why = ModuleFilePath().value_or(kOwnFile) + ": " + damage;
  return false;
}

}  // namespace platform
