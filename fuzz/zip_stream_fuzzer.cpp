// Feeds arbitrary bytes to the stream that unpacks a package while it
// downloads, a piece at a time as a transfer hands them over, then lets
// Unzip check what it wrote against the central directory and take it
// over. Besides memory errors it checks that nothing ever appears outside
// the extraction folder, neither from the stream, which trusts only the
// local headers, nor from the take-over (see FuzzSandbox).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "support/unzip.h"
#include "support/zip_stream_extractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputSandbox& space =
      *new InputSandbox("zip-stream-fuzz-%%%%-%%%%", "input.zip");
  // The first byte picks the size of the pieces and whether files are
  // written under temporary names (an update) or their own.
  const size_t piece = size > 0 ? 1 + data[0] % 64 * 97 : 1;
  std::FILE* file = std::fopen(space.input.c_str(), "wb");
  if (file == nullptr)
    return 0;
  std::setvbuf(file, nullptr, _IONBF, 0);
  ZipStreamOptions options;
  options.replaceByRename = size > 0 && (data[0] & 0x80) != 0;
  options.byteBudget = 4 << 20;
  ZipStreamResult streamed;
  {
    ZipStreamExtractor stream(space.input, space.out, options);
    stream.Start(nullptr);
    for (size_t at = 0; at < size; at += piece) {
      size_t n = size - at < piece ? size - at : piece;
      std::fwrite(data + at, 1, n, file);
      stream.Grow(static_cast<int64_t>(at + n));
    }
    std::fclose(file);
    streamed = stream.Finish(true);
  }
  UnzipOptions unzip;
  unzip.streamed = &streamed;
  unzip.replaceByRename = options.replaceByRename;
  Unzip(space.input, space.out, unzip);
  space.sandbox.Check();
  space.sandbox.Reset();
  return 0;
}
