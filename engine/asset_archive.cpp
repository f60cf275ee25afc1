/*
 * Reads the asset block at the end of an executable and unpacks its entries. Open takes the last
 * four bytes as the directory offset, checks the record found there, and keeps the file size, that
 * offset and the record for later calls. FirstEntry and NextEntry then walk the entry headers,
 * which sit end to end from the record's first-entry offset up to the directory. ExtractEntry
 * writes one entry at a time through InflateTo. Each of these calls needs a successful Open first;
 * Close, or a failed Open, puts every member back to its empty state.
 */
#include "engine/asset_archive.h"

#include <zlib.h>

#include <vector>

#include "support/file_paths.h"

namespace {

// Builds the value byte by byte, so the host's byte order does not matter: the bytes 10 00 00 00
// give 16.
uint32_t ReadLe32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) |
         static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

// Ends the inflate stream on every way out of an extraction.
class InflateStream {
 public:
  // The stream starts zero-filled, so zlib uses its default allocators; ok_ records whether it may
  // be ended.
  InflateStream() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~InflateStream() {
    if (ok_)
      inflateEnd(&stream_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  bool ok() const { return ok_; }
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

bool AssetArchive::Open(const std::string& path) {
  // Clears anything left from an earlier Open, including the stream's error state, before the new
  // file is opened.
  Close();
  file_.open(path, std::ios::binary);
  if (!file_)
    return false;
  file_.seekg(0, std::ios::end);
  std::streamoff size = file_.tellg();
  if (size < static_cast<std::streamoff>(kAssetOffsetSize)) {
    Close();
    return false;
  }
  fileSize_ = static_cast<uint64_t>(size);
  // The buffer is sized for the 24-byte record and is first used for the 4-byte trailing offset.
  unsigned char bytes[kAssetRecordSize];
  file_.seekg(size - static_cast<std::streamoff>(kAssetOffsetSize));
  if (!file_.read(reinterpret_cast<char*>(bytes), kAssetOffsetSize)) {
    Close();
    return false;
  }
  // For example, in a 1,000-byte file the record may start at byte 972 at the latest (1,000 - 24 -
  // 4).
  directoryOffset_ = ReadLe32(bytes);
  // The record must lie wholly before the trailing offset.
  if (directoryOffset_ == 0 ||
      directoryOffset_ + kAssetRecordSize + kAssetOffsetSize > fileSize_) {
    Close();
    return false;
  }
  file_.seekg(directoryOffset_);
  if (!file_.read(reinterpret_cast<char*>(bytes), kAssetRecordSize) ||
      ReadLe32(bytes) != kAssetMagic) {
    Close();
    return false;
  }
  record_.magic = ReadLe32(bytes);
  record_.firstEntry = ReadLe32(bytes + 4);
  // Filled only so that record() shows the whole record; nothing here reads these four words.
  for (size_t i = 0; i < 4; ++i)
    record_.unused[i] = ReadLe32(bytes + 8 + 4 * i);
  return true;
}

void AssetArchive::Close() {
  if (file_.is_open())
    file_.close();
  // Without clearing the fail or end-of-file state, the next Open's reads would fail on a reused
  // stream.
  file_.clear();
  fileSize_ = 0;
  directoryOffset_ = 0;
  record_ = AssetDirectoryRecord();
}

std::unique_ptr<AssetEntry> AssetArchive::FirstEntry() {
  if (!file_.is_open())
    return nullptr;
  // Not compared with the directory offset; a block with no entries is not recognised here.
  return ReadEntry(record_.firstEntry);
}

std::unique_ptr<AssetEntry> AssetArchive::NextEntry(
    std::unique_ptr<AssetEntry> current) {
  if (!file_.is_open() || directoryOffset_ == 0 || current == nullptr)
    return nullptr;
  // The check breaks the loop on a damaged block, where a stored offset would lead back to an
  // earlier header.
  if (current->offset != current->position)
    return nullptr;
  // A header at 100 with 50 compressed bytes puts the next header at 100 + 276 + 50 = 426.
  uint64_t next =
      current->position + kAssetHeaderSize + current->compressedSize;
  current.reset();
  if (next >= directoryOffset_)
    return nullptr;
  return ReadEntry(next);
}

std::unique_ptr<AssetEntry> AssetArchive::ReadEntry(uint64_t position) {
  unsigned char header[kAssetHeaderSize];
  // A short read at the end of the file leaves the stream failed, and seekg would then do nothing.
  file_.clear();
  if (position + kAssetHeaderSize > fileSize_)
    return nullptr;
  file_.seekg(static_cast<std::streamoff>(position));
  if (!file_.read(reinterpret_cast<char*>(header), kAssetHeaderSize))
    return nullptr;
  auto entry = std::make_unique<AssetEntry>();
  const char* name = reinterpret_cast<const char*>(header);
  size_t length = 0;
  while (length < kAssetNameSize && name[length] != '\0')
    ++length;
  // A name that fills all 260 bytes without a NUL is left empty rather than cut off.
  if (length < kAssetNameSize)
    entry->name.assign(name, length);
  // Fixed places inside the 276-byte header; bytes 273 to 275 are not read.
  entry->uncompressedSize = ReadLe32(header + 260);
  entry->compressedSize = ReadLe32(header + 264);
  entry->offset = ReadLe32(header + 268);
  entry->isFolder = header[272] == 1;
  entry->position = position;
  return entry;
}

AssetExtractResult AssetArchive::ExtractEntry(const AssetEntry& entry,
                                              const std::string& target) {
  if (!file_.is_open() || target.empty())
    return AssetExtractResult::kNotOpen;
  if (entry.isFolder) {
    try {
      return EnsureDirectory(target) ? AssetExtractResult::kDone
                                     : AssetExtractResult::kCannotCreate;
    } catch (const std::exception&) {  // boost's filesystem_error
      return AssetExtractResult::kCannotCreate;
    }
  }
  AssetExtractResult result;
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out)
      return AssetExtractResult::kCannotCreate;
    result = InflateTo(entry, out);
    out.close();
    // close() flushes the buffered bytes, so a full disk may only show up here.
    if (result == AssetExtractResult::kDone && !out)
      result = AssetExtractResult::kWriteFailed;
  }
  if (result != AssetExtractResult::kDone)
    RemoveFile(target);
  return result;
}

// The data must be one complete zlib stream inside the entry's compressed
// bytes, inflating to exactly its uncompressed size; anything else is a
// damaged entry.
AssetExtractResult AssetArchive::InflateTo(const AssetEntry& entry,
                                           std::ofstream& out) {
  // The stream's destructor ends inflate on every return below.
  InflateStream stream;
  if (!stream.ok())
    return AssetExtractResult::kDamaged;
  std::vector<char> input(kAssetBufferSize);
  std::vector<char> output(kAssetBufferSize);
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(entry.position + kAssetHeaderSize));
  uint64_t remaining = entry.compressedSize;
  uint64_t written = 0;
  int status = Z_OK;
  z_stream* z = stream.get();
  while (remaining > 0 && status != Z_STREAM_END) {
    size_t want = remaining < kAssetBufferSize ? static_cast<size_t>(remaining)
                                               : kAssetBufferSize;
    file_.read(input.data(), static_cast<std::streamsize>(want));
    auto got = static_cast<size_t>(file_.gcount());
    // A file that ends early reads nothing here; the loop stops without Z_STREAM_END, and the
    // check at the end reports kDamaged.
    if (got == 0)
      break;
    remaining -= got;
    z->next_in = reinterpret_cast<Bytef*>(input.data());
    z->avail_in = static_cast<uInt>(got);
    // The output buffer is drained until inflate leaves room in it, since one input block can
    // inflate to many buffers.
    do {
      z->next_out = reinterpret_cast<Bytef*>(output.data());
      z->avail_out = static_cast<uInt>(kAssetBufferSize);
      // Z_BUF_ERROR is not in this list: it only means no progress could be made, and the check at
      // the end still catches a stream that stops short.
      status = inflate(z, Z_NO_FLUSH);
      if (status == Z_NEED_DICT || status == Z_DATA_ERROR ||
          status == Z_MEM_ERROR || status == Z_STREAM_ERROR)
        return AssetExtractResult::kDamaged;
      size_t produced = kAssetBufferSize - z->avail_out;
      written += produced;
      // A stream that outgrows its declared size is stopped before it can
      // fill the disk.
      if (written > entry.uncompressedSize)
        return AssetExtractResult::kDamaged;
      if (!out.write(output.data(), static_cast<std::streamsize>(produced)))
        return AssetExtractResult::kWriteFailed;
    } while (z->avail_out == 0 && status != Z_STREAM_END);
  }
  if (status != Z_STREAM_END || written != entry.uncompressedSize)
    return AssetExtractResult::kDamaged;
  return AssetExtractResult::kDone;
}
