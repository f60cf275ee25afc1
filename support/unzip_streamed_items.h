// What a ZipStreamExtractor wrote before Unzip ran, held to the central
// directory: every streamed item must be the very item the directory lists
// at its local header, and every one must be listed. A matching item is
// taken over instead of unpacked again; whatever no item takes over is
// removed at the end (see UnzipOptions::streamed in support/unzip.h).
//
// Threads: Match, FirstUnlisted, NoteFolderItem and RemoveLeftovers run on
// the thread that called Unzip. The others run on the thread that runs the
// item concerned: an item's slot is written only by the thread running it,
// and the file the stream put under a name is moved only by the thread
// running an item of that name (Unzip never runs two of them at once).
// Nothing throws.
#ifndef SUPPORT_UNZIP_STREAMED_ITEMS_H_
#define SUPPORT_UNZIP_STREAMED_ITEMS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/zip_archive.h"
#include "support/zip_item_reader.h"
#include "support/zip_stream_extractor.h"

namespace platform {
class RootFolder;
}  // namespace platform

class UnzipStreamedItems {
 public:
  // `streamed` must outlive this object.
  explicit UnzipStreamedItems(const ZipStreamResult& streamed);

  // Ties the directory's item `info`, whose local header starts at
  // `header` and whose data `data` locates (null when it cannot be
  // located), to the streamed item there: `*index` gets that item's index,
  // or -1 when the header lies beyond the stream (the item is unpacked as
  // usual). Null on success; otherwise why the archive says two things
  // (the stream read every local header before its end, so an item listed
  // there must be one it read, and read as the directory describes it).
  const char* Match(int64_t header,
                    const ZipItemInfo& info,
                    const ZipItemData* data,
                    int32_t* index);

  // After every item was matched: the first streamed item that no item of
  // the directory claimed (data nobody meant to install), or null.
  const ZipStreamedItem* FirstUnlisted() const;

  // Where streamed item `index`'s data lies below the target now.
  const std::string& WrittenAt(int32_t index) const {
    return written_[Slot(index)];
  }
  // An item took over streamed item `index`'s data: it stays.
  void Adopt(int32_t index) { adopted_[Slot(index)] = 1; }

  // A file item unpacked as usual goes where the stream may have put
  // another item of its name in place; when the directory lists that one
  // later, its file moves aside first, to take the name when its turn
  // comes, as it would have without a stream.
  void MoveAside(platform::RootFolder& root, const std::string& relative);

  // A folder or link item takes the place of whatever the stream wrote
  // for streamed item `index` (-1: nothing).
  void Drop(platform::RootFolder& root, int32_t index);

  // A folder item was written at `relative`: a folder the stream made
  // there stays.
  void NoteFolderItem(const std::string& relative);

  // Removes what the stream wrote and no item took over: its files, then
  // the folders it made, deepest first, that are no folder item and hold
  // nothing any more.
  void RemoveLeftovers(platform::RootFolder& root);

 private:
  static size_t Slot(int32_t index) { return static_cast<size_t>(index); }

  const ZipStreamResult& streamed_;
  // The streamed items by the position of their local header.
  std::unordered_map<int64_t, size_t> at_;
  std::vector<char> claimed_;
  std::vector<char> adopted_;
  std::vector<std::string> written_;
  // The items the stream wrote under their own names, by name.
  std::unordered_map<std::string, size_t> in_place_;
  std::unordered_set<std::string> folder_items_;
};

#endif  // SUPPORT_UNZIP_STREAMED_ITEMS_H_
