// Feeds arbitrary bytes to the package index parser. What it accepts must
// hold the format's promises (the update fetches byte ranges on their
// strength) and must come back unchanged through Text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/package_index.h"
#include "fuzz/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PackageIndex index;
  std::string error;
  const bool parsed = PackageIndex::Parse(text, &index, &error);
  Check(parsed == error.empty());
  if (!parsed)
    return 0;
  Check(index.Text() == text);
  for (const PackageIndexItem& item : index.items) {
    Check(item.data_offset > item.local_header_offset);
    Check(item.data_offset + item.compressed_size <= index.package_size);
    Check(!item.name.empty() && item.name.front() != '/');
  }
  return 0;
}
