/*
 * Rebrands an existing installer. Its asset block is unpacked into a scratch folder, and the
 * carried uninstaller's resource section is replaced there. The installer is then cut back to the
 * program before its block and its own resource section replaced. A new file is written from that
 * program, with the unpacked items packed again. Every helper reports failure as false with a
 * reason in `why`, and filesystem exceptions are caught at the top.
 */
#include "tools/publish/branded_installer.h"

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>

#include "engine/asset_archive.h"
#include "engine/extract_asset_block.h"
#include "platform/linux/resource_block.h"
#include "tools/pack_assets/asset_block_writer.h"
#include "tools/publish/elf_section_writer.h"

namespace fs = boost::filesystem;

namespace {

bool Refuse(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  bytes->assign(std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.flush();
  return static_cast<bool>(out);
}

// A name from the block that stays inside the folder it is unpacked into.
bool IsInsideName(const std::string& name) {
  // Refuses empty names, a leading slash or backslash, any ".." component and any backslash at
  // all, so "a/../b" is refused.
  if (name.empty() || name[0] == '/' || name[0] == '\\')
    return false;
  for (const fs::path& part : fs::path(name))
    if (part == "..")
      return false;
  return name.find('\\') == std::string::npos;
}

// A folder of its own, removed with what it holds when this goes.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_(fs::temp_directory_path() /
              fs::unique_path("publish-installer-%%%%%%%%")) {
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    boost::system::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Unpacks every entry of the block in `from` below `folder`, in block
// order; where the program ends, before the block, in `program_size`.
bool Unpack(const std::string& from,
            const fs::path& folder,
            std::vector<pack::PackItem>* items,
            uint32_t* program_size,
            std::string* why) {
  AssetArchive archive;
  if (!archive.Open(from))
    return Refuse(why, "it carries no asset block; is it an installer?");
  *program_size = archive.record().firstEntry;
  for (auto entry = archive.FirstEntry(); entry;
       entry = archive.NextEntry(std::move(entry))) {
    if (!IsInsideName(entry->name))
      return Refuse(why, "its asset block holds the name \"" + entry->name +
                             "\", which leaves the folder it unpacks into");
    const fs::path target = folder / entry->name;
    // Parent folders are made first, so nested names such as "docs/readme" can be written.
    fs::create_directories(target.parent_path());
    if (archive.ExtractEntry(*entry, target.string()) !=
        AssetExtractResult::kDone)
      return Refuse(why, "its asset entry " + entry->name +
                             " is damaged or cannot be unpacked");
    items->push_back(
        pack::PackItem{entry->name, target.string(), entry->isFolder});
  }
  return true;
}

bool Rebrand(std::vector<uint8_t>* program,
             const std::vector<uint8_t>& block,
             const std::string& what,
             std::string* why) {
  std::string reason;
  if (ReplaceElfSection(program, platform::kResourceSectionName, block,
                        &reason))
    return true;
  return Refuse(why, what + ": " + reason);
}

bool BrandUninstaller(const std::vector<pack::PackItem>& items,
                      const std::vector<uint8_t>& block,
                      std::string* why) {
  for (const pack::PackItem& item : items) {
    // Only the first non-folder entry with the uninstaller's name is rebranded; the function
    // returns on it.
    if (item.isFolder || item.name != kUninstallerFileName)
      continue;
    std::vector<uint8_t> program;
    if (!ReadWhole(item.source, &program))
      return Refuse(why, "its uninstaller cannot be read");
    // Its file in the scratch folder is rewritten in place, so repacking later picks up the
    // rebranded copy.
    return Rebrand(&program, block, "its uninstaller", why) &&
           (WriteWhole(item.source, program) ||
            Refuse(why, "cannot write " + item.source));
  }
  return Refuse(why, std::string("it carries no ") + kUninstallerFileName);
}

bool WriteExecutable(const std::vector<uint8_t>& program,
                     const std::vector<pack::PackItem>& items,
                     const std::string& out,
                     std::string* why) {
  const fs::path target(out);
  // A hidden name in the same folder as `out`, so the final rename replaces the target in one step
  // and a failure before it leaves `out` untouched.
  const fs::path temporary =
      target.parent_path() /
      fs::unique_path("." + target.filename().string() + ".%%%%%%%%.part");
  boost::system::error_code failure;
  bool written = WriteWhole(temporary.string(), program);
  try {
    if (written)
      pack::AppendAssetBlock(temporary.string(), items);
  } catch (const pack::PackError& error) {
    written = false;
    *why = error.what();
  }
  if (written) {
    // Mode 0755: the owner may read, write and execute; group and others may read and execute.
    fs::permissions(temporary,
                    fs::perms(fs::owner_all | fs::group_read | fs::group_exe |
                              fs::others_read | fs::others_exe),
                    failure);
    if (!failure)
      fs::rename(temporary, target, failure);
  }
  if (written && !failure)
    return true;
  // On any failure the partial file is removed, and a packing error already in `why` is appended
  // to the message.
  fs::remove(temporary, failure);
  return Refuse(why, "cannot write " + out +
                         (why->empty() ? std::string() : ": " + *why));
}

}  // namespace

bool WriteBrandedInstaller(const std::string& from,
                           const std::string& out,
                           const std::vector<uint8_t>& block,
                           std::string* why) {
  // Cleared first because WriteExecutable tells a packing error from none by whether `why` is
  // empty.
  why->clear();
  std::vector<uint8_t> program;
  if (!ReadWhole(from, &program))
    return Refuse(why, from + " cannot be read");
  try {
    ScratchFolder scratch;
    std::vector<pack::PackItem> items;
    uint32_t program_size = 0;
    std::string reason;
    if (!Unpack(from, scratch.path(), &items, &program_size, &reason) ||
        !BrandUninstaller(items, block, &reason)) {
      return Refuse(why, from + ": " + reason);
    }
    // Dropping everything from the old block onward leaves just the program, so the section
    // replacement works on it and the fresh block is appended to it alone.
    program.resize(program_size);
    if (!Rebrand(&program, block, from, why))
      return false;
    return WriteExecutable(program, items, out, why);
  } catch (const fs::filesystem_error& error) {
    return Refuse(why, error.what());
  }
}
