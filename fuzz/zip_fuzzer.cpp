// Feeds arbitrary bytes to the zip reader as an archive: unpacks it through
// Unzip, then opens it, lists every item and extracts each one by itself.
// Beyond memory errors it checks the promise that matters most, that
// nothing ever appears outside the extraction folder however far a name
// climbs (see FuzzSandbox), and what Unzip promises for what it writes
// (tree_oracle.h): every link leads inside, no set-id or sticky bit, the
// owner may write everything, no temporary file stays, after a success the
// tree is exactly the `extracted` list and its folders, and after a
// failure every file and link left is a listed item.
#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/tree_oracle.h"
#include "platform/process.h"
#include "support/unzip.h"
#include "support/zip_archive.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputSandbox& space =
      *new InputSandbox("zip-fuzz-%%%%-%%%%", "input.zip");
  {
    std::ofstream file(space.input, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data),
               static_cast<std::streamsize>(size));
  }
  std::vector<std::string> extracted;
  UnzipOptions options;
  options.extracted = &extracted;
  // Replacing by rename on odd sizes, so both ways of writing are fuzzed.
  options.replaceByRename = (size & 1) != 0;
  const bool ok = Unzip(space.input, space.out, options);
  const tree_oracle::Tree tree = tree_oracle::List(space.out);
  tree_oracle::CheckRules(tree);
  tree_oracle::CheckListed(tree, extracted, ok);
  space.sandbox.Check();
  space.sandbox.Reset();

  std::string previous = platform::CurrentDirectory();
  platform::SetCurrentDirectory(space.out);
  ExtractEveryItem(space.input);
  platform::SetCurrentDirectory(previous);
  space.sandbox.Check();
  space.sandbox.Reset();
  return 0;
}
