// Feeds arbitrary bytes to the stream that unpacks a package while it
// downloads, a piece at a time as a transfer hands them over, then lets
// Unzip check what it wrote against the central directory and take it
// over. The first two bytes steer the run and are not part of the
// archive: the size of the pieces, whether files are written under
// temporary names (an update), the byte budget, and a growth step at which
// the stream is stopped (then taken over all the same) or abandoned.
//
// Beyond memory errors it checks:
// - nothing ever appears outside the extraction folder (FuzzSandbox);
// - the verdict equals that of a plain Unzip of the same bytes, and after
//   a success both trees are the same (names, types, bits, contents, link
//   targets, file times): how far the stream got must not matter;
// - after a success the tree is exactly the `extracted` list and its
//   folders; after a failure every file and link left is a listed item, so
//   nothing the stream wrote (its 0600 files, its .unzip-* names) stays;
// - every link leads inside, no set-id or sticky bit, the owner may write
//   everything (tree_oracle.h).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/tree_oracle.h"
#include "support/unzip.h"
#include "support/zip_stream_extractor.h"

namespace {

struct Workspace {
  Workspace()
      : space("zip-stream-fuzz-%%%%-%%%%", "input.zip"),
        plain(space.sandbox.Declare("plain")) {
    tree_oracle::Empty(plain);
  }
  InputSandbox space;
  std::string plain;
};

constexpr int64_t kBudgets[8] = {0,         4096,    16 << 10, 64 << 10,
                                 256 << 10, 1 << 20, 4 << 20,  4 << 20};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Workspace& work = *new Workspace();
  const InputSandbox& space = work.space;
  if (size < 2)
    return 0;
  const size_t piece = 1 + (data[0] & 63u) * 97u;
  const bool rename = (data[0] & 0x80) != 0;
  const bool abandon = (data[0] & 0x40) != 0;
  const int64_t budget = kBudgets[data[1] & 7u];
  const size_t halt_step = data[1] >> 3;  // 0: never
  data += 2;
  size -= 2;

  std::FILE* file = std::fopen(space.input.c_str(), "wb");
  if (file == nullptr)
    return 0;
  std::setvbuf(file, nullptr, _IONBF, 0);
  ZipStreamOptions options;
  options.replaceByRename = rename;
  options.byteBudget = budget;
  std::atomic<bool> stop{false};
  options.stop = &stop;
  ZipStreamResult streamed;
  bool abandoned = false;
  {
    ZipStreamExtractor stream(space.input, space.out, options);
    stream.Start(nullptr);
    size_t step = 0;
    for (size_t at = 0; at < size; at += piece) {
      size_t n = size - at < piece ? size - at : piece;
      std::fwrite(data + at, 1, n, file);
      stream.Grow(static_cast<int64_t>(at + n));
      if (++step == halt_step) {
        if (abandon) {
          stream.Abandon();
          abandoned = true;
        } else {
          stop = true;
        }
      }
    }
    std::fclose(file);
    if (!abandoned)
      streamed = stream.Finish(true);
  }
  if (abandoned) {
    // Whole items stay, under temporary names too, for the caller to throw
    // away with the folder.
    tree_oracle::CheckRules(tree_oracle::List(space.out), true);
    space.sandbox.Reset();
  }

  std::vector<std::string> plain_list;
  UnzipOptions plain;
  plain.replaceByRename = rename;
  plain.extracted = &plain_list;
  const bool plain_ok = Unzip(space.input, work.plain, plain);

  std::vector<std::string> streamed_list;
  UnzipOptions unzip;
  unzip.streamed = abandoned ? nullptr : &streamed;
  unzip.replaceByRename = rename;
  unzip.extracted = &streamed_list;
  const bool streamed_ok = Unzip(space.input, space.out, unzip);

  Check(streamed_ok == plain_ok);
  const tree_oracle::Tree streamed_tree = tree_oracle::List(space.out);
  const tree_oracle::Tree plain_tree = tree_oracle::List(work.plain);
  tree_oracle::CheckRules(streamed_tree);
  tree_oracle::CheckRules(plain_tree);
  tree_oracle::CheckListed(streamed_tree, streamed_list, streamed_ok);
  tree_oracle::CheckListed(plain_tree, plain_list, plain_ok);
  if (plain_ok && streamed_ok)
    tree_oracle::CheckSame(streamed_tree, plain_tree);
  space.sandbox.Check();
  space.sandbox.Reset();
  tree_oracle::Empty(work.plain);
  return 0;
}
