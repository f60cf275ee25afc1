/*
 * Checks what a stream wrote before the run against the central directory, then tidies up after
 * it. The constructor indexes the streamed items by local header position, and by name for those
 * written under their own name. Match claims one streamed item per directory entry, and
 * FirstUnlisted then finds any item left unclaimed. Adopt, Drop and MoveAside change one item's
 * state, and written_ tracks where each item's data lies now. RemoveLeftovers runs last and
 * deletes whatever was not adopted.
 */
#include "support/unzip_streamed_items.h"

#include "platform/file_handle.h"
#include "platform/root_folder.h"

// claimed_ and adopted_ hold one flag per streamed item, indexed the same way as streamed.items.
UnzipStreamedItems::UnzipStreamedItems(const ZipStreamResult& streamed)
    : streamed_(streamed),
      claimed_(streamed.items.size(), 0),
      adopted_(streamed.items.size(), 0) {
  const std::vector<ZipStreamedItem>& items = streamed.items;
  for (size_t i = 0; i < items.size(); ++i) {
    at_.emplace(items[i].header_position, i);
    written_.push_back(items[i].written);
    // Only items written under their own relative name can be moved aside; for a repeated name,
    // emplace keeps the first index.
    if (!items[i].written.empty() && items[i].written == items[i].relative)
      in_place_.emplace(items[i].relative, i);
  }
}

const char* UnzipStreamedItems::Match(int64_t header,
                                      const ZipItemInfo& info,
                                      const ZipItemData* data,
                                      int32_t* index) {
  *index = -1;
  // The stream never read headers at or past its end, so such items stay unmatched and are
  // unpacked normally.
  if (header >= streamed_.end)
    return nullptr;
  auto found = at_.find(header);
  if (header < 0 || found == at_.end())
    return "has no local header of its own";
  const ZipStreamedItem& item = streamed_.items[found->second];
  if (claimed_[found->second])
    return "is listed twice";
  if (info.name_truncated || item.name != info.name)
    return "has another name in its local header";
  if (data == nullptr || data->method != item.method || data->crc != item.crc ||
      data->compressed_size != item.compressed_size ||
      data->uncompressed_size != item.uncompressed_size)
    return "does not match its local header";
  // The item is claimed only after every check passes, so a failed match leaves it for
  // FirstUnlisted to report.
  claimed_[found->second] = 1;
  *index = static_cast<int32_t>(found->second);
  return nullptr;
}

const ZipStreamedItem* UnzipStreamedItems::FirstUnlisted() const {
  for (size_t i = 0; i < claimed_.size(); ++i) {
    if (!claimed_[i])
      return &streamed_.items[i];
  }
  return nullptr;
}

void UnzipStreamedItems::MoveAside(platform::RootFolder& root,
                                   const std::string& relative) {
  auto found = in_place_.find(relative);
  // Repeated calls do nothing once the file has moved, because written_ no longer equals the name.
  if (found == in_place_.end() || adopted_[found->second] ||
      written_[found->second] != relative)
    return;
  std::string aside;
  // The temporary file only reserves a free name; it is closed so that Replace can put the
  // stream's file there.
  platform::FileHandle placeholder =
      root.CreateTemporaryFile(relative, 0600, &aside);
  if (!placeholder.IsOpen())
    return;  // the item then writes over it, and the later one fails
  placeholder.Close();
  // On success WrittenAt, Drop and RemoveLeftovers follow the new name; on failure the unused
  // placeholder is removed.
  if (root.Replace(relative, aside))
    written_[found->second] = aside;
  else
    root.RemoveFile(aside);
}

void UnzipStreamedItems::Drop(platform::RootFolder& root, int32_t index) {
  if (index < 0)
    return;
  const std::string& written = written_[Slot(index)];
  // If removal fails the item is not marked adopted, so RemoveLeftovers tries again; an empty name
  // means nothing is left to remove.
  if (written.empty() || root.RemoveFile(written))
    adopted_[Slot(index)] = 1;
}

void UnzipStreamedItems::NoteFolderItem(const std::string& relative) {
  folder_items_.insert(relative);
}

void UnzipStreamedItems::RemoveLeftovers(platform::RootFolder& root) {
  for (size_t i = 0; i < written_.size(); ++i) {
    if (!adopted_[i] && !written_[i].empty())
      root.RemoveFile(written_[i]);
  }
  const std::vector<std::string>& folders = streamed_.folders;
  // The folders are walked in reverse of the stream's list, so a folder listed after its parent is
  // tried before it.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (!folder_items_.count(*folder))
      root.RemoveEmptyFolder(*folder);
  }
}
