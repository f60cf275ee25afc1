// Feeds arbitrary bytes to the zip reader as an archive: opens it, lists
// every item and extracts each one, then unpacks it once more through
// Unzip. Besides memory errors it checks the promise that matters most:
// nothing ever appears outside the extraction folder, however far a name
// climbs (see FuzzSandbox).
#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_scratch.h"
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
  std::string previous = platform::CurrentDirectory();
  platform::SetCurrentDirectory(space.out);
  ExtractEveryItem(space.input);
  platform::SetCurrentDirectory(previous);
  Unzip(space.input, space.out, false, nullptr);
  space.sandbox.Check();
  space.sandbox.Reset();
  return 0;
}
