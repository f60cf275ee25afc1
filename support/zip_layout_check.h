// Whether the items of a zip archive, as its central directory lists them,
// lie in its bytes as a reader of the local headers would find them from
// the first byte on: no local header listed twice, no two items (or an
// item and the directory) sharing bytes, and no local header in that chain
// that the directory leaves out. The unpacking stream follows the same
// chain while the archive arrives (support/zip_stream_extractor.h), so an
// archive that passes yields the same items whether it was streamed or
// not, and however far the stream got: the verdict rests on the bytes
// alone.
//
// An item's bytes run from its local header to the end of its data and,
// for an item with the descriptor flag, the descriptor after it, which must
// state its CRC-32 and both sizes (ZipDescriptorLength): the same rule the
// stream holds the descriptors it reads to, so an item it refuses for its
// descriptor fails without a stream too.
//
// Works on the archive's bytes in memory (a mapping); one thread; nothing
// throws.
#ifndef SUPPORT_ZIP_LAYOUT_CHECK_H_
#define SUPPORT_ZIP_LAYOUT_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/zip_item_reader.h"

class ZipLayoutCheck {
 public:
  // `bytes` holds the `size` bytes of the whole archive, prefix included;
  // its central directory starts at `directory`.
  ZipLayoutCheck(const unsigned char* bytes, int64_t size, int64_t directory);

  // Adds an item whose local header starts at `header` (checked against
  // its directory entry already) and whose data `data` locates. False when
  // an item added before starts at the same local header.
  bool Add(int64_t header, const ZipItemData& data);

  // After every item was added: true when they lie as described above
  // and every descriptor states its item; otherwise `why` tells where not.
  bool Check(std::string* why);

 private:
  struct Span {
    int64_t header;
    int64_t end;
    // No descriptor, or one that does not state the item's values, follows
    // the data of an item with the descriptor flag.
    bool described;
  };

  const unsigned char* bytes_;
  int64_t size_;
  int64_t directory_;
  std::vector<Span> spans_;
  // Where each item ends, by where its local header starts.
  std::unordered_map<int64_t, int64_t> end_at_;
};

#endif  // SUPPORT_ZIP_LAYOUT_CHECK_H_
