#include "support/zip_item_reader.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>

#include "support/zip_source.h"

namespace {

// Inflate runs its fast loop only while the output has room for a whole
// match and more, so it decodes into a buffer several chunks long and the
// pieces are handed out from there a chunk at a time.
constexpr size_t kInflateSize = 8 * kZipChunkSize;

}  // namespace

uint32_t ZipCrc32(uint32_t crc, const unsigned char* data, size_t size) {
  // The reflected variant is the one zip, gzip and zlib share.
  return crc32_gzip_refl(crc, data, size);
}

ZipItemReader::ZipItemReader() : output_(kInflateSize) {}

ZipItemReader::~ZipItemReader() = default;

void ZipItemReader::Begin(ZipSource* source, const ZipItemData& data) {
  Begin(nullptr, 0, data);
  source_ = source;
  missing_ = 0;
}

void ZipItemReader::Begin(const unsigned char* bytes,
                          size_t available,
                          const ZipItemData& data) {
  source_ = nullptr;
  memory_ = bytes;
  data_ = data;
  input_left_ = 0;
  next_position_ = data.position;
  compressed_left_ = data.compressed_size;
  missing_ = available < data.compressed_size
                 ? data.compressed_size - static_cast<uint32_t>(available)
                 : 0;
  uncompressed_left_ = data.uncompressed_size;
  crc_ = 0;
  stream_ended_ = false;
  inflated_pos_ = inflated_end_ = 0;
  active_ = true;
  if (data.method == kZipMethodDeflated) {
    if (!state_)
      state_ = std::make_unique<inflate_state>();
    // Sets the state's fields one by one; the large tables and history are
    // filled as the stream needs them, so starting an item costs little.
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;  // raw Deflate, the CRC is ours
    state_->hist_bits = 0;            // the full 32 KB window
  }
}

bool ZipItemReader::FillInput() {
  uint32_t n = 0;
  const unsigned char* start = nullptr;
  if (source_ != nullptr) {
    n = static_cast<uint32_t>(
        std::min<size_t>(kZipChunkSize, compressed_left_));
    if (input_.empty())
      input_.resize(kZipChunkSize);
    if (!source_->ReadExact(next_position_, input_.data(), n))
      return false;
    next_position_ += n;
    start = input_.data();
  } else {
    // What is in memory goes to inflate whole: nothing is copied.
    n = compressed_left_ - missing_;
    if (n == 0)
      return false;  // the data ends before the item does
    start = memory_ + (data_.compressed_size - compressed_left_);
  }
  compressed_left_ -= n;
  state_->next_in = const_cast<unsigned char*>(start);
  state_->avail_in = n;
  input_left_ = n;
  return true;
}

int ZipItemReader::Next(const unsigned char** chunk) {
  if (!active_)
    return kZipStatusInputFailure;
  size_t size = std::min<size_t>(kZipChunkSize, uncompressed_left_);
  if (size == 0)
    return 0;
  int n = 0;
  if (data_.method == kZipMethodDeflated) {
    if (inflated_pos_ == inflated_end_) {
      int status =
          NextDeflated(std::min<size_t>(kInflateSize, uncompressed_left_));
      if (status <= 0)
        return status < 0 ? status : kZipStatusInputFailure;
      inflated_pos_ = 0;
      inflated_end_ = static_cast<size_t>(status);
    }
    n = static_cast<int>(std::min(size, inflated_end_ - inflated_pos_));
    *chunk = output_.data() + inflated_pos_;
    inflated_pos_ += static_cast<size_t>(n);
  } else if (data_.method == kZipMethodStored) {
    n = NextStored(chunk);
  } else {
    return kZipStatusInputFailure;
  }
  if (n <= 0)
    return n < 0 ? n : kZipStatusInputFailure;
  crc_ = ZipCrc32(crc_, *chunk, static_cast<size_t>(n));
  uncompressed_left_ -= static_cast<uint32_t>(n);
  return n;
}

// Stored bytes in memory are handed on where they lie.
int ZipItemReader::NextStored(const unsigned char** chunk) {
  uint32_t n = std::min<uint32_t>(kZipChunkSize, uncompressed_left_);
  if (n > compressed_left_ - missing_)
    return kZipStatusInputFailure;  // the data ends before the item does
  if (source_ != nullptr) {
    if (!source_->ReadExact(next_position_, output_.data(), n))
      return kZipStatusInputFailure;
    next_position_ += n;
    *chunk = output_.data();
  } else {
    *chunk = memory_ + (data_.compressed_size - compressed_left_);
  }
  compressed_left_ -= n;
  return static_cast<int>(n);
}

int ZipItemReader::NextDeflated(size_t size) {
  inflate_state& state = *state_;
  state.next_out = output_.data();
  state.avail_out = static_cast<uint32_t>(size);
  while (state.avail_out > 0 && !stream_ended_) {
    if (input_left_ == 0 && compressed_left_ > 0 && !FillInput())
      return kZipStatusInputFailure;
    uint32_t before_in = state.avail_in;
    uint32_t before_out = state.avail_out;
    int status = isal_inflate(&state);
    input_left_ = state.avail_in;
    if (status < ISAL_DECOMP_OK)
      return std::min(status, kZipStatusInputFailure - 1);
    if (state.block_state == ISAL_BLOCK_FINISH) {
      stream_ended_ = true;
    } else if (before_in == state.avail_in && before_out == state.avail_out &&
               (input_left_ > 0 || compressed_left_ == 0)) {
      // No progress and nothing new to feed: the stream is cut short.
      return kZipStatusInputFailure;
    }
  }
  // Zero bytes here means the stream ended before the promised size.
  return static_cast<int>(size - state.avail_out);
}

int ZipItemReader::Close() {
  int result = 0;
  if (active_ && uncompressed_left_ == 0 && crc_ != data_.crc)
    result = kZipStatusCrcMismatch;
  active_ = false;
  source_ = nullptr;
  memory_ = nullptr;
  return result;
}
