// Reader of the asset block that the build appends to the installer's own
// executable (tools/pack-assets writes it):
//
//   [program] [entry header 276 + zlib data]... [directory record 24] [u32]
//
// All integers are unsigned 32-bit little-endian absolute offsets or sizes.
// An entry header holds the name (260 bytes, NUL-terminated, '\' or '/'
// separators), the uncompressed and compressed sizes, its own offset and a
// folder flag. The directory record holds the magic 0xFBC4DA10 and the
// offset of the first entry header. Executables here have no header field
// for the record's offset, so the file's last 4 bytes hold it; 0 means the
// file carries no block.
//
// One AssetArchive serves one extraction on one thread. It owns the open
// file; entry records are handed out as owned objects. Nothing throws:
// failures come back as results, and only ExtractEntry writes files.
#ifndef ENGINE_ASSET_ARCHIVE_H_
#define ENGINE_ASSET_ARCHIVE_H_

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

inline constexpr uint32_t kAssetMagic = 0xFBC4DA10u;
inline constexpr size_t kAssetHeaderSize = 276;
inline constexpr size_t kAssetNameSize = 260;
inline constexpr size_t kAssetRecordSize = 24;
inline constexpr size_t kAssetOffsetSize = 4;
inline constexpr size_t kAssetBufferSize = 32768;

struct AssetDirectoryRecord {
  uint32_t magic = 0;
  uint32_t firstEntry = 0;
  // Written by the packer (entry count, 16, total compressed and total
  // uncompressed bytes) and never read.
  uint32_t unused[4] = {0, 0, 0, 0};
};

struct AssetEntry {
  std::string name;  // as stored; empty when the stored name had no NUL
  uint32_t uncompressedSize = 0;
  uint32_t compressedSize = 0;
  uint32_t offset = 0;  // of the header, as stored
  bool isFolder = false;
  uint64_t position = 0;  // where the header was actually read
};

enum class AssetExtractResult {
  kDone,
  kNotOpen,       // no archive or no extraction folder
  kCannotCreate,  // the folder or the target file could not be made
  kDamaged,       // the stream is cut short, corrupt or of another size
  kWriteFailed,   // the target took fewer bytes than given (disk full)
};

class AssetArchive {
 public:
  AssetArchive() = default;
  AssetArchive(const AssetArchive&) = delete;
  AssetArchive& operator=(const AssetArchive&) = delete;

  // Opens `path` and reads the directory record. False when the file
  // cannot be read, its directory offset is 0 or outside the file, or the
  // record's magic is wrong; the record is then cleared.
  bool Open(const std::string& path);
  void Close();

  const AssetDirectoryRecord& record() const { return record_; }
  uint32_t directoryOffset() const { return directoryOffset_; }

  // The header at the record's first-entry offset; null when it cannot be
  // read. The first entry is not compared with the directory offset, so a
  // block always holds at least one entry.
  std::unique_ptr<AssetEntry> FirstEntry();
  // The header after `current` (which is released); null at the directory
  // record, at a read error, and after a header whose stored offset is not
  // where it was read (a damaged block, which could otherwise loop).
  std::unique_ptr<AssetEntry> NextEntry(std::unique_ptr<AssetEntry> current);

  // Writes a file entry's data to `target` (replacing its content) or
  // creates a folder entry's folder. A file that ends damaged or short is
  // removed again, so no partial file is ever left behind.
  AssetExtractResult ExtractEntry(const AssetEntry& entry,
                                  const std::string& target);

 private:
  std::unique_ptr<AssetEntry> ReadEntry(uint64_t position);
  AssetExtractResult InflateTo(const AssetEntry& entry, std::ofstream& out);

  std::ifstream file_;
  uint64_t fileSize_ = 0;
  uint32_t directoryOffset_ = 0;
  AssetDirectoryRecord record_;
};

#endif  // ENGINE_ASSET_ARCHIVE_H_
