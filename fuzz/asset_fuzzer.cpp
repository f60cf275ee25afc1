// Feeds arbitrary bytes to the asset-block reader as the installer's own
// executable and extracts whatever it finds. Besides memory errors it
// checks that nothing appears outside the extraction folder and the
// uninstaller's place, however far a name climbs (see FuzzSandbox). Seeds:
// fuzz/corpus/asset (packed by pack-assets).
#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/extract_asset_block.h"
#include "fuzz/fuzz_scratch.h"

namespace fs = boost::filesystem;

namespace {

struct Workspace {
  Workspace() : sandbox("asset-fuzz-%%%%-%%%%", "Temp") {
    executable = sandbox.Declare("installer");
    uninstaller = sandbox.Declare("Uninstaller.exe");
    temp = sandbox.output();
  }
  FuzzSandbox sandbox;
  std::string executable;
  std::string temp;
  std::string uninstaller;
};

Workspace& Space() {
  static Workspace* workspace = new Workspace();
  return *workspace;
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
  space.sandbox.Check();
  space.sandbox.Reset();
  boost::system::error_code ignored;
  boost::filesystem::remove(space.uninstaller, ignored);
  return 0;
}
