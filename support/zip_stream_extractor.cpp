#include "support/zip_stream_extractor.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/file_handle.h"
#include "platform/root_folder.h"
#include "support/file_paths.h"
#include "support/zip_archive.h"
#include "support/zip_item_reader.h"
#include "support/zip_local_header.h"
#include "support/zip_source.h"

namespace {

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

// What one folder, or one file's smallest piece, costs a file system: the
// budget counts items in these, so that many small or empty items cannot
// fill a disk (or its inodes) that their bytes alone would not.
constexpr int64_t kBlock = 4096;

int64_t Blocks(int64_t bytes) {
  return std::max<int64_t>(1, (bytes + kBlock - 1) / kBlock) * kBlock;
}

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
      if (!Item(position, &item, &next, result))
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

  // The folders of `path` (itself included) that are not there yet,
  // outermost first.
  std::vector<std::string> MissingFolders(const std::string& path) {
    std::vector<std::string> missing;
    if (path.empty())
      return missing;
    for (size_t end = path.find('/');; end = path.find('/', end + 1)) {
      std::string folder = path.substr(0, end);
      uint32_t mode = 0;
      if (!known_.count(folder)) {
        // Below a missing folder nothing can be there.
        if (missing.empty() && root_.GetMode(folder, &mode) &&
            (mode & 0170000) == 0040000)
          known_.insert(folder);
        else
          missing.push_back(folder);
      }
      if (end == std::string::npos)
        return missing;
    }
  }

  // Makes the folders, each at the cost of a block; every one made is
  // recorded, also when the item it was made for fails later, so that
  // Unzip can take it away again.
  bool MakeFolders(const std::vector<std::string>& folders,
                   ZipStreamResult* result) {
    for (const std::string& folder : folders) {
      if (!root_.CreateFolders(folder))
        return false;
      known_.insert(folder);
      result->folders.push_back(folder);
      budget_ -= kBlock;
    }
    return true;
  }

  // Streams the item whose local header starts at `position`; `next` gets
  // where the following header starts. False, with nothing of this item
  // left on disk but the folders recorded in `result`, when it cannot be
  // streamed.
  bool Item(int64_t position,
            ZipStreamedItem* item,
            int64_t* next,
            ZipStreamResult* result) {
    unsigned char bytes[kZipLocalHeaderSize];
    ZipLocalHeader header;
    if (!ReadExact(position, bytes, sizeof(bytes)) ||
        !DecodeZipLocalHeader(bytes, &header))
      return false;
    item->header_position = position;
    item->method = header.method;
    const bool deferred = header.deferred();
    if ((header.flags & kZipFlagEncrypted) != 0 ||
        (item->method != kZipMethodStored &&
         item->method != kZipMethodDeflated) ||
        (deferred && item->method == kZipMethodStored) ||
        (!deferred && (header.compressed_size == kZip64Size ||
                       header.uncompressed_size == kZip64Size)) ||
        header.name_length == 0 || header.name_length >= kZipNameSize)
      return false;
    std::vector<unsigned char> name(header.name_length);
    if (!ReadExact(position + static_cast<int64_t>(kZipLocalHeaderSize),
                   name.data(), name.size()))
      return false;
    item->name.assign(name.begin(), name.end());
    if (item->name.find('\0') != std::string::npos ||
        !NormalizeZipName(item->name, &item->relative))
      return false;
    const int64_t data = position + header.data_offset();
    const char last = item->name.back();
    if (last == '/' || last == '\\') {
      // A folder carries no data; one that does is left to Unzip.
      if (deferred || header.compressed_size != 0 ||
          header.uncompressed_size != 0)
        return false;
      std::vector<std::string> missing = MissingFolders(item->relative);
      if (!Afford(kBlock * static_cast<int64_t>(missing.size())) ||
          !MakeFolders(missing, result))
        return false;
      *next = data;
      return true;
    }
    if (item->relative.empty())
      return false;
    // A descriptor item's size shows as it is written; until then it costs
    // the block every file costs.
    std::vector<std::string> missing =
        MissingFolders(ParentFolderText(item->relative));
    if (!Afford(kBlock * static_cast<int64_t>(missing.size()) +
                Blocks(deferred ? 0 : header.uncompressed_size)) ||
        !MakeFolders(missing, result))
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
    Expected expected{deferred, header.crc, header.compressed_size,
                      header.uncompressed_size};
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
    budget_ -= Blocks(item->uncompressed_size);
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
    // item the whole blocks the budget allows, which may grow while it is
    // written.
    int64_t output_limit = expected.deferred
                               ? budget_ / kBlock * kBlock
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
        if (!expected.deferred || !Afford(Blocks(produced)))
          return false;
        output_limit = budget_ / kBlock * kBlock;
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

  // The descriptor after an item's data must state what the data turned
  // out to be.
  bool ReadDescriptor(int64_t position,
                      const ZipStreamedItem& item,
                      int64_t* end) {
    unsigned char bytes[kZipDescriptorMaxSize];
    // A whole archive always holds more after a descriptor than its
    // longest form; only a cut one ends sooner.
    size_t available = sizeof(bytes);
    if (!ReadExact(position, bytes, available)) {
      available = kZipDescriptorMaxSize - 4;
      if (!ReadExact(position, bytes, available))
        return false;
    }
    const size_t length =
        ZipDescriptorLength(bytes, available, item.crc, item.compressed_size,
                            item.uncompressed_size);
    *end = position + static_cast<int64_t>(length);
    return length > 0;
  }

  ZipStreamExtractor* owner_;
  platform::FileHandle file_;
  platform::RootFolder root_;
  std::vector<unsigned char> input_;
  std::vector<unsigned char> output_;
  std::unique_ptr<inflate_state> state_;
  // What is left of the budget, and the owner's whole budget it was based
  // on.
  int64_t budget_;
  int64_t seen_budget_;
  // Folders known to be there, made by the stream or found.
  std::unordered_set<std::string> known_;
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
