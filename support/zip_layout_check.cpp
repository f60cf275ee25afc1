/*
 * Records each listed item's byte span, from its local header to the end of its data and any
 * descriptor. Check sorts the spans by header to find overlaps, then walks the local-header chain
 * from byte zero, jumping by the recorded ends. Add must have run for every item before Check,
 * since the walk looks up each header it finds in end_at_.
 */
#include "support/zip_layout_check.h"

#include <algorithm>

#include "support/zip_local_header.h"

ZipLayoutCheck::ZipLayoutCheck(const unsigned char* bytes,
                               int64_t size,
                               int64_t directory)
    : bytes_(bytes), size_(size), directory_(directory) {}

bool ZipLayoutCheck::Add(int64_t header, const ZipItemData& data) {
  // Clamping to the archive size keeps the count of bytes passed to ZipDescriptorLength from going
  // negative.
  int64_t end = std::min(
      size_, data.position + static_cast<int64_t>(data.compressed_size));
  ZipLocalHeader local;
  bool described = true;
  // Only a header that fits, decodes and has the descriptor flag moves the end. Example: data at
  // 40 with 100 compressed bytes ends at 140, or at 156 after a signed descriptor.
  if (header >= 0 &&
      header + static_cast<int64_t>(kZipLocalHeaderSize) <= size_ &&
      DecodeZipLocalHeader(bytes_ + header, &local) && local.deferred()) {
    const size_t length = ZipDescriptorLength(
        bytes_ + end, static_cast<size_t>(size_ - end), data.crc,
        data.compressed_size, data.uncompressed_size);
    described = length > 0;
    end += static_cast<int64_t>(length);
  }
  if (!end_at_.emplace(header, end).second)
    return false;
  spans_.push_back(Span{header, end, described});
  return true;
}

bool ZipLayoutCheck::Check(std::string* why) {
  std::sort(spans_.begin(), spans_.end(),
            [](const Span& a, const Span& b) { return a.header < b.header; });
  for (size_t i = 0; i < spans_.size(); ++i) {
    if (!spans_[i].described) {
      *why = "has an item at byte " + std::to_string(spans_[i].header) +
             " whose data descriptor does not state its CRC-32 and sizes";
      return false;
    }
    // The last item is held against the directory's start.
    const int64_t next =
        i + 1 < spans_.size() ? spans_[i + 1].header : directory_;
    if (spans_[i].end > next) {
      *why = "has items that share the bytes from " + std::to_string(next) +
             (i + 1 < spans_.size() ? "" : " (its central directory)") + " on";
      return false;
    }
  }
  // The chain a reader of local headers follows from the first byte; it
  // ends where no local header follows, such as in padding.
  int64_t position = 0;
  ZipLocalHeader local;
  while (position < directory_ &&
         position + static_cast<int64_t>(kZipLocalHeaderSize) <= size_ &&
         DecodeZipLocalHeader(bytes_ + position, &local)) {
    auto found = end_at_.find(position);
    if (found == end_at_.end()) {
      *why = "holds an item at byte " + std::to_string(position) +
             " that its central directory does not list";
      return false;
    }
    // The next local header must start exactly where this item's bytes end.
    position = found->second;
  }
  return true;
}
