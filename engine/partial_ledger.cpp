/*
 * Keeps the download's record on disk as the download grows. Open writes the header and any
 * checked chunks and sets which chunk continues. Add then folds each block into that chunk's
 * running CRC and rewrites its fixed-width line at a computed offset. After any write failure,
 * Fail closes the file, and later Adds do nothing.
 */
#include "engine/partial_ledger.h"

#include "platform/fresh_file.h"
#include "platform/system_error.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/zip_item_reader.h"

PartialLedger::~PartialLedger() {
  Close();
}

bool PartialLedger::Open(const std::string& download_path,
                         const PartialRecord& record) {
  Close();
  path_ = PartialRecordPath(download_path);
  const std::string folder = FolderOfFile(path_);
  file_ = platform::CreateFreshFile(folder, FileNameOf(path_));
  // Each line goes to the file as it is written: a kill loses no line.
  if (file_ != nullptr)
    std::setvbuf(file_, nullptr, _IONBF, 0);
  const std::string text = record.Format();
  if (file_ == nullptr ||
      std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    Fail();
    return false;
  }
  chunkBytes_ = record.chunkBytes;
  // Chunk lines all take kPartialChunkLineBytes, so line i starts at linesAt_ plus i times that
  // width.
  linesAt_ = static_cast<int64_t>(record.Header().size());
  index_ = record.chunks.size();
  open_ = ChunkSum();
  // A resume may continue a chunk that was cut short.
  if (!record.chunks.empty() && record.chunks.back().length < chunkBytes_) {
    --index_;
    open_ = record.chunks.back();
  }
  return true;
}

void PartialLedger::Add(const char* data, size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  while (file_ != nullptr && size > 0) {
    // For example, with chunkBytes_ 8, an open length of 6 and 5 bytes: 2 finish this chunk, and 3
    // start the next index.
    const size_t room = static_cast<size_t>(chunkBytes_ - open_.length);
    const size_t take = size < room ? size : room;
    open_.crc = ZipCrc32(open_.crc, bytes, take);
    open_.length += static_cast<uint32_t>(take);
    bytes += take;
    size -= take;
    WriteLine(index_, open_);
    if (open_.length == chunkBytes_) {
      ++index_;
      open_ = ChunkSum();
    }
  }
}

void PartialLedger::WriteLine(size_t index, const ChunkSum& sum) {
  const std::string line = PartialRecord::ChunkLine(sum);
  const long at = static_cast<long>(
      linesAt_ + static_cast<int64_t>(index * kPartialChunkLineBytes));
  if (std::fseek(file_, at, SEEK_SET) != 0 ||
      std::fwrite(line.data(), 1, line.size(), file_) != line.size())
    Fail();
}

bool PartialLedger::Sync() {
  return file_ != nullptr && platform::SyncFileData(file_);
}

void PartialLedger::Close() {
  if (file_ != nullptr)
    std::fclose(file_);
  file_ = nullptr;
}

void PartialLedger::Fail() {
  LogError("Could not record the partial download in %s: %s", path_.c_str(),
           platform::SystemMessage(platform::LastErrorCode()).c_str());
  // Closing leaves file_ null, so the failure is logged once and Add stops.
  Close();
}
