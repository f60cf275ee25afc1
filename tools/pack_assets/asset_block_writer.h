// Writes the asset block that the installer reads at start-up onto the end
// of an executable: one 276-byte header per entry followed by its zlib
// stream, the 24-byte directory record (magic 0xFBC4DA10), and the
// record's offset as the file's last 4 bytes. The executable itself stays
// as it was, so it still loads and runs.
#ifndef TOOLS_PACK_ASSETS_ASSET_BLOCK_WRITER_H_
#define TOOLS_PACK_ASSETS_ASSET_BLOCK_WRITER_H_

#include <stdexcept>
#include <string>
#include <vector>

namespace pack {

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PackItem {
  std::string name;    // entry name, '/'-separated, below 260 bytes
  std::string source;  // file to compress; unused for folders
  bool isFolder = false;
};

// The items for one command-line argument: a file becomes one entry named
// `name`; a folder becomes a folder entry and, recursively and sorted by
// name, entries for everything below it ("name/sub/file").
std::vector<PackItem> CollectItems(const std::string& path,
                                   const std::string& name);

// Appends the block to `executable`. A block appended earlier is cut off
// first, so packing again replaces it. Throws PackError (the file is then
// restored to its earlier length where possible).
void AppendAssetBlock(const std::string& executable,
                      const std::vector<PackItem>& items);

}  // namespace pack

#endif  // TOOLS_PACK_ASSETS_ASSET_BLOCK_WRITER_H_
