// A reader for zip archives: the central directory, per-item information
// and the extraction of one item at a time to disk. Items are stored or raw
// Deflate; an archive may sit behind a prefix of other bytes (offsets are
// then shifted) and carry a comment of up to 65513 bytes.
//
// ExtractItem never writes outside the root folder, which is the process's
// current folder when the archive was opened (ReadItem hands the data to
// the caller instead and relies on no folder): names that are absolute,
// carry a drive letter or climb with "..", symbolic-link items, names too
// long for ZipItemInfo and paths through links already on disk are all
// refused with ZipFileError.
//
// One object is one archive handle; it is used by one thread at a time and
// every call blocks on the file system. Results are the codes below (or,
// from Open, an internal status); nothing throws.
#ifndef SUPPORT_ZIP_ARCHIVE_H_
#define SUPPORT_ZIP_ARCHIVE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/root_folder.h"
#include "support/zip_item_reader.h"
#include "support/zip_local_header.h"
#include "support/zip_source.h"

inline constexpr int32_t ZipOk = 0;
// The archive cannot be opened, or an output file cannot be created.
inline constexpr int32_t ZipFileError = 0x200;
// Reading, decompressing, checking (CRC-32) or writing the item failed.
inline constexpr int32_t ZipWriteError = 0x400;
// The item's records disagree or cannot be read.
inline constexpr int32_t ZipCorrupt = 0x700;
// The item's local extra field cannot be positioned to or read.
inline constexpr int32_t ZipReadError = 0x800;
inline constexpr int32_t ZipBadArgument = 0x10000;
// The object holds no open archive.
inline constexpr int32_t ZipWrongHandle = 0x80000;
inline constexpr int32_t ZipAlreadyOpen = 0x1000000;

inline constexpr size_t kZipNameSize = 260;

struct ZipItemInfo {
  // Position in the central directory; the item count for index -1.
  int32_t index = 0;
  // As stored (bytes, separators as they are), NUL-terminated.
  char name[kZipNameSize] = {};
  // platform::FileAttribute bits.
  uint32_t attributes = 0;
  platform::FileTime access_time = 0;
  platform::FileTime creation_time = 0;
  platform::FileTime modification_time = 0;
  int32_t compressed_size = 0;
  int32_t uncompressed_size = 0;
  // The upper half of the external attributes (type and permission bits)
  // when the item was made on a Unix host, else 0.
  uint32_t unix_mode = 0;
  // The stored name has kZipNameSize bytes or more; `name` holds its start.
  bool name_truncated = false;
};

// True when `name` stays inside the folder it is extracted to: not
// absolute, no drive letter, no ".." component ('/' and '\' both
// separate). `normalized` gets the remaining components, "." and empty ones
// dropped, joined with '/' (empty for the folder itself).
bool NormalizeZipName(const std::string& name, std::string* normalized);

// True for a folder item: marked as one, or named with a trailing separator
// as some writers leave folders unmarked.
bool IsZipFolderItem(const ZipItemInfo& info);

// True for an item that is a symbolic link on the host that made it.
bool IsZipLinkItem(const ZipItemInfo& info);

// Creates the folders of `relative` in `root`, outermost first; folders
// that exist already are fine. False when the name is unsafe (see
// NormalizeZipName) or a folder cannot be made, a link included.
bool EnsureFolderChain(platform::RootFolder& root, const std::string& relative);

// Receives an item's uncompressed bytes in order, at most kZipChunkSize at a
// time; returning false abandons the item.
using ZipChunkSink =
    std::function<bool(const unsigned char* data, size_t size)>;

class ZipArchive {
 public:
  ZipArchive();
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool IsOpen() const { return open_; }

  // ZipOk; ZipAlreadyOpen when this object holds an archive; ZipFileError
  // when the file cannot be opened; kZipStatusInputFailure (-1) or
  // kZipStatusInvalid (-103) when it holds no valid archive.
  int32_t Open(const std::string& path);
  // Fills `info` for item `index`, or the count for index -1. Every call
  // that reaches an item's data or information first checks its local
  // header against its directory entry (name, method, the flags that
  // matter, CRC-32 and sizes; see ZipLocalValuesAgree): ZipCorrupt when
  // they disagree.
  int32_t GetItem(int32_t index, ZipItemInfo* info);
  // Writes item `index` to `destination`, relative to the root folder. A
  // partly written file stays on disk when the item fails.
  int32_t ExtractItem(int32_t index, const std::string& destination);
  // Hands the uncompressed data of item `index` to `sink`, whatever kind
  // of item it is; writes nothing to disk. ZipOk when every byte was
  // handed on and the CRC-32 matched; ZipWriteError when the data is
  // damaged or short, or `sink` returned false; ZipCorrupt when the item's
  // records cannot be reached.
  int32_t ReadItem(int32_t index, const ZipChunkSink& sink);
  // Where the data of item `index` lies and how it is packed, its local
  // header checked as ReadItem checks it; for readers that take the bytes
  // from elsewhere (a mapping of the archive). ZipCorrupt when the item's
  // records cannot be reached or disagree.
  int32_t LocateItem(int32_t index, ZipItemData* data);
  // Where the central directory starts (prefix included); -1 when no
  // archive is open.
  int64_t DirectoryPosition() const {
    return open_ ? directory_offset_ + prefix_ : -1;
  }
  // Where the local header of item `index` starts, as its central record
  // says (prefix included); -1 when the record cannot be read.
  int64_t LocalHeaderPosition(int32_t index);
  // The sum of the uncompressed sizes in the central directory (local
  // headers are not read); -1 when a record cannot be read.
  int64_t UncompressedTotal();
  int32_t Close();

 private:
  struct CentralRecord;
  struct LocalHeader {
    int64_t extra_position = 0;
    uint16_t extra_length = 0;
    int64_t data_position = 0;
  };

  int FindEndRecord(int64_t* position);
  int ReadEndRecord(int64_t position);
  int GoToFirstItem();
  int GoToNextItem();
  int GoToItem(int32_t index);
  // The start of every call on one item: the archive open, no reader left
  // running, `index` in range and the directory at it; ZipOk or the code
  // the call answers.
  int32_t SelectItem(int32_t index);
  int ReadCurrentRecord();
  int ReadCurrentName(ZipItemInfo* info);
  int CheckLocalHeader(LocalHeader* header);
  int32_t FillItem(ZipItemInfo* info);
  int32_t ExtractFile(const ZipItemInfo& info, const std::string& relative);
  // Streams the current record's data to `sink`.
  int32_t ReadCurrentData(const ZipChunkSink& sink);
  int CloseReader();

  ZipSource source_;
  bool open_ = false;
  uint16_t count_ = 0;
  uint16_t comment_length_ = 0;
  int64_t prefix_ = 0;
  int32_t current_number_ = 0;
  int64_t current_position_ = 0;
  bool current_valid_ = false;
  int64_t directory_offset_ = 0;
  uint32_t directory_size_ = 0;
  std::unique_ptr<CentralRecord> current_;
  std::unique_ptr<ZipItemReader> reader_;
  bool reading_ = false;
  ZipItemInfo cache_;
  int32_t cache_index_ = -1;
  std::unique_ptr<platform::RootFolder> root_;
  // The current record's local header once checked, so that the several
  // calls made for one item read it once.
  bool checked_ = false;
  LocalHeader checked_header_;
};

#endif  // SUPPORT_ZIP_ARCHIVE_H_
