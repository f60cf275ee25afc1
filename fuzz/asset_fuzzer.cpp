// Feeds arbitrary bytes to the asset-block reader as the installer's own
// executable and extracts whatever it finds; an input whose first byte is
// kPackMarker instead describes a small tree, which the harness packs with
// the real packer (tools/pack_assets) and extracts again. Seeds:
// fuzz/corpus/asset (packed by pack-assets).
//
// Beyond memory errors it checks that nothing appears outside the
// extraction folder and the uninstaller's place, however far a name climbs
// (see FuzzSandbox); that whatever is extracted keeps the rules of
// tree_oracle.h (no set-id or sticky bit, the owner may write everything,
// no temporary file left); and that a packed tree comes out exactly as it
// went in: the same folders and files with the same contents, nothing
// more.
#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/extract_asset_block.h"
#include "fuzz/fuzz_scratch.h"
#include "fuzz/tree_oracle.h"
#include "tools/pack_assets/asset_block_writer.h"

namespace fs = boost::filesystem;

namespace {

constexpr uint8_t kPackMarker = 0xA5;

struct Workspace {
  Workspace() : sandbox("asset-fuzz-%%%%-%%%%", "Temp") {
    executable = sandbox.Declare("installer");
    uninstaller = sandbox.Declare("Uninstaller.exe");
    source = sandbox.Declare("source");
    temp = sandbox.output();
  }
  FuzzSandbox sandbox;
  std::string executable;
  std::string temp;
  std::string uninstaller;
  std::string source;
};

Workspace& Space() {
  static Workspace* workspace = new Workspace();
  return *workspace;
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads records of (folder depth and letters, content length, content)
// from the input: every file gets a name of its own ("f<n>") below folders
// named by single letters, so no two items fight over a place. Returns
// what the extraction must give, by relative name ("" content for
// folders, marked by a trailing '/').
tree_oracle::Tree PackTree(Workspace& space, const uint8_t* data, size_t size) {
  tree_oracle::Empty(space.source);
  std::vector<pack::PackItem> items;
  tree_oracle::Tree expected;
  size_t at = 0;
  for (int n = 0; at + 2 <= size && n < 16; ++n) {
    const size_t depth = data[at] % 4;
    const size_t length = data[at + 1] % 64;
    at += 2;
    std::string folder;
    for (size_t i = 0; i < depth && at < size; ++i, ++at)
      folder +=
          (folder.empty() ? "" : "/") + std::string(1, 'x' + data[at] % 3);
    std::string content(reinterpret_cast<const char*>(data + at),
                        std::min(length, size - at));
    at += content.size();
    // Every folder on the way gets an entry of its own, as the packer's
    // collection of a folder gives it.
    std::string walked;
    for (const std::string& part : tree_oracle::Split(folder)) {
      if (part.empty())
        continue;
      walked += (walked.empty() ? "" : "/") + part;
      if (expected.emplace(walked, tree_oracle::Entry{S_IFDIR, "", 0}).second)
        items.push_back(pack::PackItem{walked, "", true});
    }
    const std::string name =
        (folder.empty() ? "" : folder + "/") + "f" + std::to_string(n);
    const std::string source = space.source + "/" + std::to_string(n);
    WriteWhole(source, content);
    items.push_back(pack::PackItem{name, source, false});
    expected[name] = tree_oracle::Entry{S_IFREG, content, 0};
  }
  WriteWhole(space.executable, "not an executable, only its end matters");
  pack::AppendAssetBlock(space.executable, items);
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Workspace& space = Space();
  // A packed tree needs at least one record (two bytes): the packer
  // refuses to pack nothing.
  const bool packed = size >= 3 && data[0] == kPackMarker;
  tree_oracle::Tree expected;
  if (packed) {
    expected = PackTree(space, data + 1, size - 1);
  } else {
    WriteWhole(space.executable,
               std::string(reinterpret_cast<const char*>(data), size));
  }
  const bool opened =
      ExtractAssetBlock(space.executable, space.temp, space.uninstaller);
  const tree_oracle::Tree tree = tree_oracle::List(space.temp);
  tree_oracle::CheckRules(tree);
  if (packed) {
    Check(opened);
    Check(tree.size() == expected.size());
    for (const auto& [name, entry] : expected) {
      auto found = tree.find(name);
      Check(found != tree.end());
      Check((found->second.mode & S_IFMT) == entry.mode);
      Check(found->second.content == entry.content);
    }
    tree_oracle::Empty(space.source);
  }
  space.sandbox.Check();
  space.sandbox.Reset();
  boost::system::error_code ignored;
  boost::filesystem::remove(space.uninstaller, ignored);
  return 0;
}
