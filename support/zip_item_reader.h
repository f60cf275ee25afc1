// Produces the uncompressed bytes of one zip item, stored (method 0) or raw
// Deflate (method 8, through zlib), while keeping the running CRC-32.
//
// Owned by the ZipArchive that opened it, one thread at a time. Reads block
// on the archive file. Results are the reader's small status values:
// -1 input failure, -105 CRC mismatch, a zlib error code when inflating
// fails; no exceptions.
#ifndef SUPPORT_ZIP_ITEM_READER_H_
#define SUPPORT_ZIP_ITEM_READER_H_

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class ZipSource;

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

class ZipItemReader {
 public:
  // `source` must outlive the reader.
  ZipItemReader(ZipSource* source, const ZipItemData& data);
  ~ZipItemReader();
  ZipItemReader(const ZipItemReader&) = delete;
  ZipItemReader& operator=(const ZipItemReader&) = delete;

  // False when zlib could not be set up.
  bool ok() const { return ok_; }

  // Fills up to `size` bytes. Returns the count, 0 once the item is
  // complete, or a negative status. A stored item whose data runs out
  // before its uncompressed size, and a deflate stream that ends early, are
  // input failures: a short item is never passed off as complete.
  int Read(unsigned char* buffer, size_t size);

  // kZipStatusCrcMismatch when every byte was produced and the CRC-32
  // differs from the expected one, else 0.
  int Close();

 private:
  bool FillInput();
  int ReadStored(unsigned char* buffer, size_t size);
  int ReadDeflated(unsigned char* buffer, size_t size);

  ZipSource* source_;
  ZipItemData data_;
  std::vector<unsigned char> input_;
  size_t input_pos_ = 0;
  size_t input_end_ = 0;
  int64_t next_position_;
  uint32_t compressed_left_;
  uint32_t uncompressed_left_;
  uint32_t crc_ = 0;
  bool stream_ended_ = false;
  bool inflating_ = false;
  bool ok_ = true;
  z_stream stream_{};
};

#endif  // SUPPORT_ZIP_ITEM_READER_H_
