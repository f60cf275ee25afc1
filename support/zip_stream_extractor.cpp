#include "support/zip_stream_extractor.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/file_handle.h"
#include "platform/root_folder.h"
#include "support/file_paths.h"
#include "support/zip_archive.h"
#include "support/zip_item_reader.h"
#include "support/zip_source.h"

namespace {

constexpr uint16_t kFlagEncrypted = 0x1;
// Sizes of this value say the real ones are in a Zip64 extra field.
constexpr uint32_t kZip64Size = 0xffffffff;
// The central directory cannot count more items than this.
constexpr size_t kMaxItems = 0xffff;
// Compressed bytes read at a time, and uncompressed ones handed to the
// file at a time: the stop flag is looked at once per piece.
constexpr size_t kInputSize = 64 * 1024;
constexpr size_t kOutputSize = 128 * 1024;

// Written while the stream runs: the file stays private to the owner until
// Unzip gives it its final bits.
constexpr uint32_t kStreamingMode = 0600;

}  // namespace

// The stream's own state, on its thread.
class ZipStreamExtractor::Run {
 public:
  Run(ZipStreamExtractor* owner, platform::FileHandle file)
      : owner_(owner),
        file_(std::move(file)),
        root_(owner->target_),
        input_(kInputSize),
        output_(kOutputSize),
        budget_(owner->options_.byteBudget),
        seen_budget_(owner->options_.byteBudget) {}

  // Follows the local headers until an item cannot be streamed or the
  // stream must stop.
  void Follow(ZipStreamResult* result) {
    int64_t position = 0;
    while (!owner_->finishing_ && result->items.size() < kMaxItems) {
      ZipStreamedItem item;
      int64_t next = 0;
      if (!Item(position, &item, &next))
        break;
      result->bytes_written += item.uncompressed_size;
      result->items.push_back(std::move(item));
      if (owner_->options_.progress)
        owner_->options_.progress(next - position);
      position = next;
    }
    result->end = position;
  }

 private:
  // Reads `size` bytes at `position` once they are there.
  bool ReadExact(int64_t position, unsigned char* buffer, size_t size) {
    if (!owner_->WaitFor(position + static_cast<int64_t>(size)))
      return false;
    while (size > 0) {
      int64_t n = file_.ReadAt(position, buffer, size);
      if (n <= 0)
        return false;
      position += n;
      buffer += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Reads what has arrived from `position` on, at most `limit` bytes and
  // at most one input buffer; 0 when nothing more will come.
  size_t ReadSome(int64_t position, int64_t limit) {
    int64_t size = owner_->WaitBeyond(position);
    int64_t n = std::min<int64_t>(
        {size - position, limit, static_cast<int64_t>(input_.size())});
    if (n <= 0)
      return 0;
    int64_t got = file_.ReadAt(position, input_.data(), static_cast<size_t>(n));
    return got > 0 ? static_cast<size_t>(got) : 0;
  }

  // Streams the item whose local header starts at `position`; `next` gets
  // where the following header starts. False, with nothing of this item
  // left on disk, when it cannot be streamed.
  bool Item(int64_t position, ZipStreamedItem* item, int64_t* next) {
    unsigned char header[kZipLocalHeaderSize];
    if (!ReadExact(position, header, sizeof(header)) ||
        ZipLoad32(header) != kZipLocalSignature)
      return false;
    const uint16_t flags = ZipLoad16(header + 6);
    item->header_position = position;
    item->method = ZipLoad16(header + 8);
    const bool deferred = (flags & kZipFlagDataDescriptor) != 0;
    const uint32_t crc = ZipLoad32(header + 14);
    const uint32_t compressed = ZipLoad32(header + 18);
    const uint32_t uncompressed = ZipLoad32(header + 22);
    const uint16_t name_length = ZipLoad16(header + 26);
    const uint16_t extra_length = ZipLoad16(header + 28);
    if ((flags & kFlagEncrypted) != 0 ||
        (item->method != kZipMethodStored &&
         item->method != kZipMethodDeflated) ||
        (deferred && item->method == kZipMethodStored) ||
        (!deferred &&
         (compressed == kZip64Size || uncompressed == kZip64Size)) ||
        name_length == 0 || name_length >= kZipNameSize)
      return false;
    std::vector<unsigned char> name(name_length);
    if (!ReadExact(position + static_cast<int64_t>(kZipLocalHeaderSize),
                   name.data(), name.size()))
      return false;
    item->name.assign(name.begin(), name.end());
    if (item->name.find('\0') != std::string::npos ||
        !NormalizeZipName(item->name, &item->relative))
      return false;
    const int64_t data = position + static_cast<int64_t>(kZipLocalHeaderSize) +
                         name_length + extra_length;
    const char last = item->name.back();
    if (last == '/' || last == '\\') {
      // A folder carries no data; one that does is left to Unzip.
      if (deferred || compressed != 0 || uncompressed != 0 ||
          (!item->relative.empty() && !root_.CreateFolders(item->relative)))
        return false;
      *next = data;
      return true;
    }
    if (item->relative.empty() || (!deferred && !Afford(uncompressed)))
      return false;
    const std::string folder = ParentFolderText(item->relative);
    if (!folder.empty() && !root_.CreateFolders(folder))
      return false;
    platform::FileHandle out;
    bool existed = true;
    if (!owner_->options_.replaceByRename) {
      out = root_.CreateNewFile(item->relative, kStreamingMode, &existed);
      item->written = item->relative;
    }
    if (existed)
      out = root_.CreateTemporaryFile(item->relative, kStreamingMode,
                                      &item->written);
    if (!out.IsOpen())
      return false;
    // Without a descriptor the header's values bound the data; with one
    // the data runs to the end of its Deflate stream.
    Expected expected{deferred, crc, compressed, uncompressed};
    int64_t end = 0;
    bool written = item->method == kZipMethodStored
                       ? CopyStored(data, expected, &out, item)
                       : Inflate(data, expected, &out, item);
    if (written && deferred)
      written = ReadDescriptor(data + item->compressed_size, *item, &end);
    else
      end = data + item->compressed_size;
    if (written)
      out.StartWriteback();
    if (!out.Close() || !written) {
      root_.RemoveFile(item->written);
      return false;
    }
    budget_ -= item->uncompressed_size;
    *next = end;
    return true;
  }

  struct Expected {
    bool deferred;
    uint32_t crc;
    uint32_t compressed;
    uint32_t uncompressed;
  };

  bool CopyStored(int64_t position,
                  const Expected& expected,
                  platform::FileHandle* out,
                  ZipStreamedItem* item) {
    if (expected.compressed != expected.uncompressed)
      return false;
    uint32_t crc = 0;
    uint32_t left = expected.compressed;
    while (left > 0) {
      if (owner_->MustStop())
        return false;
      size_t n = ReadSome(position, left);
      if (n == 0 || !out->Write(input_.data(), n))
        return false;
      crc = ZipCrc32(crc, input_.data(), n);
      position += static_cast<int64_t>(n);
      left -= static_cast<uint32_t>(n);
    }
    if (crc != expected.crc)
      return false;
    item->crc = crc;
    item->compressed_size = item->uncompressed_size = expected.compressed;
    return true;
  }

  bool Inflate(int64_t position,
               const Expected& expected,
               platform::FileHandle* out,
               ZipStreamedItem* item) {
    if (!state_)
      state_ = std::make_unique<inflate_state>();
    inflate_state& state = *state_;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE;  // raw Deflate, the CRC is ours
    state.hist_bits = 0;
    // What the item may produce: its stated size, or for a descriptor
    // item what the budget allows, which may grow while it is written.
    int64_t output_limit = expected.deferred
                               ? budget_
                               : static_cast<int64_t>(expected.uncompressed);
    const int64_t input_limit = expected.deferred
                                    ? INT64_MAX
                                    : static_cast<int64_t>(expected.compressed);
    int64_t fed = 0;
    int64_t produced = 0;
    uint32_t crc = 0;
    while (state.block_state != ISAL_BLOCK_FINISH) {
      if (owner_->MustStop())
        return false;
      if (state.avail_in == 0) {
        size_t n = ReadSome(position + fed, input_limit - fed);
        if (n == 0)
          return false;  // the data ends before its stream does
        state.next_in = input_.data();
        state.avail_in = static_cast<uint32_t>(n);
        fed += static_cast<int64_t>(n);
      }
      state.next_out = output_.data();
      state.avail_out = static_cast<uint32_t>(output_.size());
      if (isal_inflate(&state) < ISAL_DECOMP_OK)
        return false;
      const size_t n = output_.size() - state.avail_out;
      produced += static_cast<int64_t>(n);
      if (produced > output_limit) {
        if (!expected.deferred || !Afford(produced))
          return false;
        output_limit = budget_;
      }
      if (n > 0 && !out->Write(output_.data(), n))
        return false;
      crc = ZipCrc32(crc, output_.data(), n);
    }
    // Inflate reads ahead into a bit buffer: whole bytes still in it follow
    // the stream and were not part of it.
    const int64_t consumed = fed - state.avail_in - state.read_in_length / 8;
    if (!expected.deferred &&
        (consumed != expected.compressed || produced != expected.uncompressed ||
         crc != expected.crc))
      return false;
    item->crc = crc;
    item->compressed_size = static_cast<uint32_t>(consumed);
    item->uncompressed_size = static_cast<uint32_t>(produced);
    return consumed <= UINT32_MAX && produced <= UINT32_MAX;
  }

  // Waits until `bytes` fit what is left of the budget, which grows as the
  // archive arrives; false when they never will.
  bool Afford(int64_t bytes) {
    while (bytes > budget_) {
      const int64_t whole = owner_->WaitForBudgetAbove(seen_budget_);
      if (whole <= seen_budget_)
        return false;
      budget_ += whole - seen_budget_;
      seen_budget_ = whole;
    }
    return true;
  }

  // The descriptor after an item's data, with or without its signature,
  // must state what the data turned out to be.
  bool ReadDescriptor(int64_t position,
                      const ZipStreamedItem& item,
                      int64_t* end) {
    unsigned char bytes[16];
    if (!ReadExact(position, bytes, 12))
      return false;
    auto states = [&item](const unsigned char* p) {
      return ZipLoad32(p) == item.crc &&
             ZipLoad32(p + 4) == item.compressed_size &&
             ZipLoad32(p + 8) == item.uncompressed_size;
    };
    if (ZipLoad32(bytes) == kZipDescriptorSignature &&
        ReadExact(position, bytes, 16) && states(bytes + 4)) {
      *end = position + 16;
      return true;
    }
    if (states(bytes)) {
      *end = position + 12;
      return true;
    }
    return false;
  }

  ZipStreamExtractor* owner_;
  platform::FileHandle file_;
  platform::RootFolder root_;
  std::vector<unsigned char> input_;
  std::vector<unsigned char> output_;
  std::unique_ptr<inflate_state> state_;
  // What is left to write, and the owner's whole budget it was based on.
  int64_t budget_;
  int64_t seen_budget_;
};

ZipStreamExtractor::ZipStreamExtractor(std::string archive_path,
                                       std::string target_folder,
                                       ZipStreamOptions options)
    : archive_path_(std::move(archive_path)),
      target_(std::move(target_folder)),
      options_(options),
      budget_(options_.byteBudget) {}

ZipStreamExtractor::~ZipStreamExtractor() {
  Abandon();
}

bool ZipStreamExtractor::Start(Prepare prepare) {
  try {
    thread_ = std::thread(&ZipStreamExtractor::Body, this, std::move(prepare));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ZipStreamExtractor::Body(Prepare prepare) {
  if (prepare && !prepare(&options_))
    return;
  platform::FileHandle file =
      platform::FileHandle::OpenForReading(archive_path_);
  if (!file.IsOpen())
    return;
  Run run(this, std::move(file));
  run.Follow(&result_);
}

void ZipStreamExtractor::Grow(int64_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_ = std::max(size_, size);
  }
  grown_.notify_one();
}

void ZipStreamExtractor::RaiseBudget(int64_t budget) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (budget <= budget_)
      return;
    budget_ = budget;
  }
  grown_.notify_one();
}

ZipStreamResult ZipStreamExtractor::Finish(bool drain) {
  // Set before the stream can wake to the end of the bytes.
  finishing_ = !drain;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  grown_.notify_one();
  if (thread_.joinable())
    thread_.join();
  return std::move(result_);
}

void ZipStreamExtractor::Abandon() {
  abandoned_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  grown_.notify_one();
  if (thread_.joinable())
    thread_.join();
}

bool ZipStreamExtractor::MustStop() const {
  return abandoned_ || (options_.stop != nullptr && options_.stop->load());
}

bool ZipStreamExtractor::WaitFor(int64_t end) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (size_ < end && !ended_ && !MustStop())
    grown_.wait(lock);
  return size_ >= end && !MustStop();
}

int64_t ZipStreamExtractor::WaitBeyond(int64_t position) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (size_ <= position && !ended_ && !MustStop())
    grown_.wait(lock);
  return MustStop() ? position : size_;
}

int64_t ZipStreamExtractor::WaitForBudgetAbove(int64_t budget) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (budget_ <= budget && !ended_ && !MustStop())
    grown_.wait(lock);
  return MustStop() ? budget : budget_;
}
