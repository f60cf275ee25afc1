/*
 * Appends a packed asset block to an executable. CollectItems turns a path into an ordered list of
 * items. AppendAssetBlock checks any block already at the file's end through ExistingBlockStart
 * and truncates to where it starts. It then writes each item with WriteEntry, which compresses
 * file data through Compress, and ends with the directory record and its offset. Every integer is
 * stored little-endian in 32 bits.
 */
#include "tools/pack_assets/asset_block_writer.h"

#include <zlib.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace pack {

namespace fs = boost::filesystem;

namespace {

constexpr uint32_t kMagic = 0xFBC4DA10u;
// Entry header layout: the name in bytes 0-259 ending in a NUL, the uncompressed size at 260, the
// compressed size at 264, the header's own offset at 268 and a folder flag at 272.
constexpr size_t kHeaderSize = 276;
constexpr size_t kNameSize = 260;
constexpr size_t kBuffer = 32768;

// Every offset and size in the block passes through here, so an offset or total past 0xFFFFFFFF
// throws, and AppendAssetBlock then cuts the file back.
void PutLe32(unsigned char* at, uint64_t value) {
  if (value > 0xFFFFFFFFu)
    throw PackError("the block does not fit 32-bit offsets");
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetLe32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// Where an earlier block starts, or the file size when the file ends in
// nothing that looks like a block record. A tail that looks like one but
// whose directory does not check out entry by entry is refused: cutting on
// the word of a few stray bytes could destroy the file.
uint64_t ExistingBlockStart(std::fstream& file, uint64_t size) {
  unsigned char bytes[kHeaderSize];
  // Too short to hold a record plus its trailing offset, so no block is assumed.
  if (size < 4 + 24)
    return size;
  file.seekg(static_cast<std::streamoff>(size - 4));
  file.read(reinterpret_cast<char*>(bytes), 4);
  uint64_t record = GetLe32(bytes);
  // The trailing word must point exactly 28 bytes before the end: for example, size 1000 with a
  // trailer of 972.
  if (!file || record + 24 + 4 != size)
    return size;
  file.seekg(static_cast<std::streamoff>(record));
  file.read(reinterpret_cast<char*>(bytes), 24);
  if (!file || GetLe32(bytes) != kMagic)
    return size;
  const uint64_t start = GetLe32(bytes + 4);
  const uint64_t count = GetLe32(bytes + 8);
  const uint64_t compressed = GetLe32(bytes + 16);
  const uint64_t uncompressed = GetLe32(bytes + 20);
  const PackError damaged(
      "the file ends in what looks like an asset block whose directory "
      "does not check out; refusing to cut it");
  // An executable comes before its block.
  if (start == 0 || start > record || count == 0)
    throw damaged;
  uint64_t at = start;
  uint64_t compressed_sum = 0;
  uint64_t uncompressed_sum = 0;
  // Each entry is walked from `start`. Its name must be non-empty and NUL-terminated, its stored
  // offset must equal where it was found, its flag must be 0 or 1, and its data must end before
  // the record.
  for (uint64_t entry = 0; entry < count; ++entry) {
    if (at + kHeaderSize > record)
      throw damaged;
    file.seekg(static_cast<std::streamoff>(at));
    file.read(reinterpret_cast<char*>(bytes), kHeaderSize);
    const uint64_t entry_compressed = GetLe32(bytes + 264);
    const bool named =
        bytes[0] != 0 && std::memchr(bytes, 0, kNameSize) != nullptr;
    if (!file || !named || GetLe32(bytes + 268) != at || bytes[272] > 1 ||
        entry_compressed > record - at - kHeaderSize)
      throw damaged;
    compressed_sum += entry_compressed;
    uncompressed_sum += GetLe32(bytes + 260);
    at += kHeaderSize + entry_compressed;
  }
  // The walk must land exactly on the record, and both sums must match its totals, before the old
  // block may be cut.
  if (at != record || compressed_sum != compressed ||
      uncompressed_sum != uncompressed)
    throw damaged;
  return start;
}

struct Totals {
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
};

// Streams `source` through zlib (level 9, so the stream starts 78 DA).
void Compress(const std::string& source,
              std::fstream& out,
              uint64_t* in_size,
              uint64_t* out_size) {
  std::ifstream in(source, std::ios::binary);
  if (!in)
    throw PackError("cannot read " + source);
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK)
    throw PackError("zlib cannot start");
  std::vector<char> input(kBuffer), output(kBuffer);
  int flush = Z_NO_FLUSH;
  do {
    in.read(input.data(), static_cast<std::streamsize>(kBuffer));
    auto got = static_cast<size_t>(in.gcount());
    if (in.bad()) {
      deflateEnd(&z);
      throw PackError("cannot read " + source);
    }
    *in_size += got;
    // The read that hits end of file switches to Z_FINISH; an empty file still yields a complete,
    // short stream.
    flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(got);
    // deflate is called again while it fills the whole output buffer, since more output may still
    // be pending.
    do {
      z.next_out = reinterpret_cast<Bytef*>(output.data());
      z.avail_out = static_cast<uInt>(kBuffer);
      deflate(&z, flush);
      size_t produced = kBuffer - z.avail_out;
      out.write(output.data(), static_cast<std::streamsize>(produced));
      *out_size += produced;
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
}

void WriteEntry(std::fstream& file, const PackItem& item, Totals* totals) {
  // At most 259 bytes leaves room for the NUL that ends the name in its 260-byte field.
  if (item.name.empty() || item.name.size() >= kNameSize)
    throw PackError("entry name must have 1 to 259 bytes: \"" + item.name +
                    "\"");
  auto position = static_cast<uint64_t>(file.tellp());
  unsigned char header[kHeaderSize] = {};
  // Zeros hold the header's place because the sizes are only known after compressing; the real
  // header is then written over them and the put position returned to the end.
  file.write(reinterpret_cast<const char*>(header), kHeaderSize);
  uint64_t in_size = 0, out_size = 0;
  // Folder entries carry no data and record zero sizes.
  if (!item.isFolder)
    Compress(item.source, file, &in_size, &out_size);
  std::memcpy(header, item.name.data(), item.name.size());
  PutLe32(header + 260, in_size);
  PutLe32(header + 264, out_size);
  PutLe32(header + 268, position);
  header[272] = item.isFolder ? 1 : 0;
  auto end = file.tellp();
  file.seekp(static_cast<std::streamoff>(position));
  file.write(reinterpret_cast<const char*>(header), kHeaderSize);
  file.seekp(end);
  totals->compressed += out_size;
  totals->uncompressed += in_size;
}

}  // namespace

std::vector<PackItem> CollectItems(const std::string& path,
                                   const std::string& name) {
  std::vector<PackItem> items;
  boost::system::error_code error;
  if (!fs::is_directory(path, error)) {
    if (!fs::is_regular_file(path, error))
      throw PackError("no such file: " + path);
    items.push_back({name, path, false});
    return items;
  }
  // A folder's own entry comes before its contents, which are sorted by path so the order does not
  // depend on the directory listing.
  items.push_back({name, path, true});
  std::vector<fs::path> children;
  for (fs::directory_iterator it(path, error), end; it != end && !error;
       it.increment(error))
    children.push_back(it->path());
  if (error)
    throw PackError("cannot list " + path);
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    auto below =
        CollectItems(child.string(), name + "/" + child.filename().string());
    items.insert(items.end(), below.begin(), below.end());
  }
  return items;
}

void AppendAssetBlock(const std::string& executable,
                      const std::vector<PackItem>& items) {
  if (items.empty())
    throw PackError("nothing to pack");
  // Reading the file being appended to would never reach its end.
  for (const PackItem& item : items) {
    boost::system::error_code error;
    if (!item.isFolder && fs::equivalent(item.source, executable, error))
      throw PackError("cannot pack " + item.source + " into itself");
  }
  std::fstream file(executable,
                    std::ios::binary | std::ios::in | std::ios::out);
  if (!file)
    throw PackError("cannot open " + executable);
  file.seekg(0, std::ios::end);
  auto size = static_cast<uint64_t>(file.tellg());
  // This may throw before anything is changed, which leaves the file as it was.
  uint64_t start = ExistingBlockStart(file, size);
  file.close();
  fs::resize_file(executable, start);
  file.open(executable, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(0, std::ios::end);
  try {
    Totals totals;
    for (const PackItem& item : items)
      WriteEntry(file, item, &totals);
    // The record is followed by its trailer: magic, program end, entry count, the constant 16,
    // compressed and uncompressed totals, then the record's own offset, which ExistingBlockStart
    // checks against the file size.
    unsigned char record[24 + 4] = {};
    auto record_offset = static_cast<uint64_t>(file.tellp());
    PutLe32(record, kMagic);
    PutLe32(record + 4, start);
    PutLe32(record + 8, items.size());
    PutLe32(record + 12, 16);
    PutLe32(record + 16, totals.compressed);
    PutLe32(record + 20, totals.uncompressed);
    PutLe32(record + 24, record_offset);
    file.write(reinterpret_cast<const char*>(record), sizeof(record));
    file.flush();
    if (!file)
      throw PackError("cannot write " + executable);
  } catch (const PackError&) {
    file.close();
    boost::system::error_code ignored;
    // The file is cut back to `start`, so an earlier block removed above stays removed.
    fs::resize_file(executable, start, ignored);
    throw;
  }
}

}  // namespace pack
