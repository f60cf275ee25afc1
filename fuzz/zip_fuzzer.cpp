// Feeds arbitrary bytes to the zip reader as an archive: opens it, lists
// every item and extracts each one, then unpacks it once more through
// Unzip. Besides memory errors it checks the promise that matters most:
// nothing ever appears outside the extraction folder.
#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "support/unzip.h"
#include "support/zip_archive.h"

namespace fs = boost::filesystem;

namespace {

struct Workspace {
  Workspace() {
    base = fs::temp_directory_path() / fs::unique_path("zip-fuzz-%%%%-%%%%");
    fs::create_directories(base / "out");
    archive = (base / "input.zip").string();
    out = (base / "out").string();
  }
  fs::path base;
  std::string archive;
  std::string out;
};

Workspace& Space() {
  static Workspace* workspace = new Workspace();
  return *workspace;
}

void ExtractEveryItem(const std::string& archive) {
  ZipArchive zip;
  if (zip.Open(archive) != ZipOk)
    return;
  ZipItemInfo info;
  zip.GetItem(-1, &info);
  int32_t count = info.index;
  for (int32_t i = 0; i < count; ++i) {
    if (zip.GetItem(i, &info) == ZipOk)
      zip.ExtractItem(i, info.name);
    zip.ExtractItem(i, "fixed-name");
  }
  // Walk backwards too: the reader restarts from the first record.
  for (int32_t i = count - 1; i >= 0; --i)
    zip.GetItem(i, &info);
  zip.Close();
}

// Only the archive and the extraction folder may exist in the workspace.
void CheckNothingEscaped(const Workspace& space) {
  for (fs::directory_iterator it(space.base), end; it != end; ++it) {
    std::string name = it->path().filename().string();
    if (name != "out" && name != "input.zip")
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Workspace& space = Space();
  {
    std::ofstream file(space.archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data),
               static_cast<std::streamsize>(size));
  }
  std::string previous = platform::CurrentDirectory();
  platform::SetCurrentDirectory(space.out);
  ExtractEveryItem(space.archive);
  platform::SetCurrentDirectory(previous);
  Unzip(space.archive, space.out, false, nullptr);
  CheckNothingEscaped(space);
  boost::system::error_code ignored;
  // Extracted items may be read-only; removal needs write access to folders.
  for (fs::recursive_directory_iterator it(space.out, ignored), end; it != end;
       it.increment(ignored)) {
    if (!fs::is_symlink(it->path()))
      fs::permissions(it->path(), fs::add_perms | fs::owner_all, ignored);
  }
  fs::remove_all(space.out, ignored);
  fs::create_directories(space.out, ignored);
  return 0;
}
