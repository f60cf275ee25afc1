// Produces the uncompressed bytes of one zip item at a time, stored
// (method 0) or raw Deflate (method 8, through ISA-L's inflate), while
// keeping the running CRC-32. The compressed bytes come either from the
// archive file (ZipSource) or from memory the caller holds, such as a
// mapping of the archive; one reader is reused for item after item, so its
// inflate state (about 85 KB) is set up once.
//
// Used by one thread at a time. Reads from a ZipSource block on the
// archive file. Results are the reader's small status values: -1 input
// failure, -105 CRC mismatch, an ISA-L error code (below -1) when
// inflating fails; no exceptions.
#ifndef SUPPORT_ZIP_ITEM_READER_H_
#define SUPPORT_ZIP_ITEM_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ZipSource;
struct inflate_state;

inline constexpr int kZipStatusInputFailure = -1;
inline constexpr int kZipStatusEndOfList = -100;
inline constexpr int kZipStatusNoItem = -102;
inline constexpr int kZipStatusInvalid = -103;
inline constexpr int kZipStatusCrcMismatch = -105;

inline constexpr uint16_t kZipMethodStored = 0;
inline constexpr uint16_t kZipMethodDeflated = 8;
// Item data moves in chunks of this size in both directions.
inline constexpr size_t kZipChunkSize = 16384;

struct ZipItemData {
  int64_t position = 0;  // of the first compressed byte, prefix included
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t crc = 0;
  uint16_t method = kZipMethodStored;
};

// The CRC-32 of zip and gzip (zlib's crc32), continued from `crc`.
uint32_t ZipCrc32(uint32_t crc, const unsigned char* data, size_t size);

class ZipItemReader {
 public:
  ZipItemReader();
  ~ZipItemReader();
  ZipItemReader(const ZipItemReader&) = delete;
  ZipItemReader& operator=(const ZipItemReader&) = delete;

  // Starts an item whose compressed bytes are read from `source`, which
  // must outlive the item.
  void Begin(ZipSource* source, const ZipItemData& data);
  // Starts an item whose compressed bytes are in memory: `bytes` holds the
  // `available` bytes from the item's position on. When fewer than its
  // compressed size are available, the data ends there (an input failure
  // once more is needed). The memory must outlive the item.
  void Begin(const unsigned char* bytes,
             size_t available,
             const ZipItemData& data);

  // Produces the next piece of the item, at most kZipChunkSize bytes, and
  // points `chunk` at it: into the reader's buffer, or straight into the
  // caller's memory for stored data. The piece stays valid until the next
  // call. Returns its size, 0 once the item is complete, or a negative
  // status. A stored item whose data runs out before its uncompressed size,
  // and a deflate stream that ends early, are input failures: a short item
  // is never passed off as complete.
  int Next(const unsigned char** chunk);

  // Compressed bytes consumed so far by the current item.
  uint32_t consumed() const {
    return data_.compressed_size - compressed_left_ -
           static_cast<uint32_t>(input_left_);
  }

  // Ends the item: kZipStatusCrcMismatch when every byte was produced and
  // the CRC-32 differs from the expected one, else 0.
  int Close();

 private:
  bool FillInput();
  int NextStored(const unsigned char** chunk);
  int NextDeflated(size_t size);

  ZipSource* source_ = nullptr;
  const unsigned char* memory_ = nullptr;
  ZipItemData data_;
  std::vector<unsigned char> input_;
  std::vector<unsigned char> output_;
  // The inflated bytes in output_ not yet handed out.
  size_t inflated_pos_ = 0;
  size_t inflated_end_ = 0;
  // Compressed bytes handed to inflate but not consumed yet.
  size_t input_left_ = 0;
  int64_t next_position_ = 0;
  // Compressed bytes not yet fetched from the source or memory.
  uint32_t compressed_left_ = 0;
  // Of them, those that lie beyond the memory given (0 for a source).
  uint32_t missing_ = 0;
  uint32_t uncompressed_left_ = 0;
  uint32_t crc_ = 0;
  bool stream_ended_ = false;
  bool active_ = false;
  std::unique_ptr<inflate_state> state_;
};

#endif  // SUPPORT_ZIP_ITEM_READER_H_
