// pack-assets: appends the installer's asset block to its executable.
//
//   pack-assets INSTALLER [--as NAME] FILE|FOLDER ...
//
// Each FILE becomes an entry named after its file name (or NAME); a FOLDER
// becomes a folder entry with everything below it. Packing an installer
// again replaces its block. Exit status 0 on success, 1 on an error, 2 for
// a wrong command line.
#include <iostream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "tools/pack_assets/asset_block_writer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: pack-assets INSTALLER [--as NAME] FILE|FOLDER ...\n";
    return 2;
  }
  try {
    std::vector<pack::PackItem> items;
    std::string name;
    for (int i = 2; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--as") {
        if (i + 1 >= argc) {
          std::cerr << "pack-assets: --as needs a name\n";
          return 2;
        }
        name = argv[++i];
        continue;
      }
      if (name.empty())
        name = boost::filesystem::path(arg).filename().string();
      auto more = pack::CollectItems(arg, name);
      items.insert(items.end(), more.begin(), more.end());
      name.clear();
    }
    pack::AppendAssetBlock(argv[1], items);
  } catch (const pack::PackError& error) {
    std::cerr << "pack-assets: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
