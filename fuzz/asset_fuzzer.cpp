// Feeds arbitrary bytes to the asset-block reader as the installer's own
// executable and extracts whatever it finds. Besides memory errors it
// checks that nothing appears outside the extraction folder and the
// uninstaller's place. Seeds: fuzz/corpus/asset (packed by pack-assets).
#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/extract_asset_block.h"

namespace fs = boost::filesystem;

namespace {

struct Workspace {
  Workspace() {
    base = fs::temp_directory_path() / fs::unique_path("asset-fuzz-%%%%-%%%%");
    fs::create_directories(base / "Temp");
    executable = (base / "installer").string();
    temp = (base / "Temp").string();
    uninstaller = (base / "Uninstaller.exe").string();
  }
  fs::path base;
  std::string executable;
  std::string temp;
  std::string uninstaller;
};

Workspace& Space() {
  static Workspace* workspace = new Workspace();
  return *workspace;
}

void CheckNothingEscaped(const Workspace& space) {
  for (fs::directory_iterator it(space.base), end; it != end; ++it) {
    std::string name = it->path().filename().string();
    if (name != "Temp" && name != "installer" && name != "Uninstaller.exe")
      std::abort();
  }
}

void Reset(const Workspace& space) {
  boost::system::error_code ignored;
  for (fs::recursive_directory_iterator it(space.temp, ignored), end; it != end;
       it.increment(ignored)) {
    if (!fs::is_symlink(it->path()))
      fs::permissions(it->path(), fs::add_perms | fs::owner_all, ignored);
  }
  fs::remove_all(space.temp, ignored);
  fs::remove(space.uninstaller, ignored);
  fs::create_directories(space.temp, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Workspace& space = Space();
  {
    std::ofstream file(space.executable, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data),
               static_cast<std::streamsize>(size));
  }
  ExtractAssetBlock(space.executable, space.temp, space.uninstaller);
  CheckNothingEscaped(space);
  Reset(space);
  return 0;
}
