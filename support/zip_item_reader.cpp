#include "support/zip_item_reader.h"

#include <algorithm>
#include <cstring>

#include "support/zip_source.h"

namespace {

// Negative window bits select raw Deflate: no zlib header, no Adler-32.
constexpr int kRawDeflateWindowBits = -15;

}  // namespace

ZipItemReader::ZipItemReader(ZipSource* source, const ZipItemData& data)
    : source_(source),
      data_(data),
      input_(data.method == kZipMethodDeflated ? kZipChunkSize : 0),
      next_position_(data.position),
      compressed_left_(data.compressed_size),
      uncompressed_left_(data.uncompressed_size) {
  if (data_.method == kZipMethodDeflated) {
    ok_ = inflateInit2(&stream_, kRawDeflateWindowBits) == Z_OK;
    inflating_ = ok_;
  }
}

ZipItemReader::~ZipItemReader() {
  Close();
}

bool ZipItemReader::FillInput() {
  size_t n = std::min<size_t>(kZipChunkSize, compressed_left_);
  if (!source_->ReadExact(next_position_, input_.data(), n))
    return false;
  next_position_ += static_cast<int64_t>(n);
  compressed_left_ -= static_cast<uint32_t>(n);
  input_pos_ = 0;
  input_end_ = n;
  return true;
}

int ZipItemReader::Read(unsigned char* buffer, size_t size) {
  if (!ok_)
    return kZipStatusInputFailure;
  // The caller's int result caps one read; chunks are far below that.
  size = std::min<size_t>({size, uncompressed_left_, kZipChunkSize * 64});
  if (size == 0)
    return 0;
  return data_.method == kZipMethodDeflated ? ReadDeflated(buffer, size)
                                            : ReadStored(buffer, size);
}

// Stored bytes need no staging: they are read straight into the caller's
// buffer, still in chunks of at most kZipChunkSize.
int ZipItemReader::ReadStored(unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    size_t n = std::min(
        {size - done, kZipChunkSize, static_cast<size_t>(compressed_left_)});
    if (n == 0 || !source_->ReadExact(next_position_, buffer + done, n))
      return kZipStatusInputFailure;  // the data ends before the item does
    next_position_ += static_cast<int64_t>(n);
    compressed_left_ -= static_cast<uint32_t>(n);
    done += n;
  }
  crc_ = static_cast<uint32_t>(crc32(crc_, buffer, static_cast<uInt>(done)));
  uncompressed_left_ -= static_cast<uint32_t>(done);
  return static_cast<int>(done);
}

int ZipItemReader::ReadDeflated(unsigned char* buffer, size_t size) {
  stream_.next_out = buffer;
  stream_.avail_out = static_cast<uInt>(size);
  while (stream_.avail_out > 0 && !stream_ended_) {
    if (input_pos_ == input_end_ && compressed_left_ > 0 && !FillInput())
      return kZipStatusInputFailure;
    stream_.next_in = input_.data() + input_pos_;
    stream_.avail_in = static_cast<uInt>(input_end_ - input_pos_);
    uInt before_in = stream_.avail_in;
    uInt before_out = stream_.avail_out;
    int status = inflate(&stream_, Z_SYNC_FLUSH);
    input_pos_ += before_in - stream_.avail_in;
    if (status == Z_STREAM_END) {
      stream_ended_ = true;
    } else if (status != Z_OK) {
      return status < 0 ? status : Z_DATA_ERROR;
    } else if (before_in == stream_.avail_in &&
               before_out == stream_.avail_out && compressed_left_ == 0) {
      // No progress and nothing left to feed: the stream is cut short.
      return kZipStatusInputFailure;
    }
  }
  size_t done = size - stream_.avail_out;
  if (done == 0)
    return kZipStatusInputFailure;  // ended before the promised size
  crc_ = static_cast<uint32_t>(crc32(crc_, buffer, static_cast<uInt>(done)));
  uncompressed_left_ -= static_cast<uint32_t>(done);
  return static_cast<int>(done);
}

int ZipItemReader::Close() {
  int result = 0;
  if (uncompressed_left_ == 0 && crc_ != data_.crc)
    result = kZipStatusCrcMismatch;
  if (inflating_) {
    inflateEnd(&stream_);
    inflating_ = false;
  }
  ok_ = false;
  input_.clear();
  input_.shrink_to_fit();
  return result;
}
