// Writes the record of a download as it grows (engine/partial_record.h):
// the header once, then each chunk's line in place as the chunk's bytes
// reach the file, so that at any moment the record names every byte
// written before it. The line of the chunk being written is rewritten
// after every write of the download, so a run killed at any point loses at
// most the block in flight; a power loss may lose more, which the check
// at the resume finds (the record is never trusted, only compared).
//
// The record is made afresh, never through a link (platform/fresh_file.h).
// A record that cannot be written is logged once and left behind: the
// download goes on, and the next run resumes from what the record did
// name, if anything.
//
// One thread at a time (the transfer's). Nothing throws.
#ifndef ENGINE_PARTIAL_LEDGER_H_
#define ENGINE_PARTIAL_LEDGER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/partial_record.h"

class PartialLedger {
 public:
  PartialLedger() = default;
  ~PartialLedger();
  PartialLedger(const PartialLedger&) = delete;
  PartialLedger& operator=(const PartialLedger&) = delete;

  // Starts the record of `download_path` with `record`'s header and its
  // chunks (those a resume checked; none for a fresh download), which the
  // next bytes continue. False (logged) when the record cannot be made.
  bool Open(const std::string& download_path, const PartialRecord& record);
  bool IsOpen() const { return file_ != nullptr; }
  // The next bytes of the download, once they are in its file.
  void Add(const char* data, size_t size);
  // Waits until the record's bytes are on the disk (the download's own
  // bytes are the caller's to sync first). False when it cannot.
  bool Sync();
  // Closes the record, which stays.
  void Close();

 private:
  void WriteLine(size_t index, const ChunkSum& sum);
  void Fail();

  std::FILE* file_ = nullptr;
  std::string path_;
  int64_t chunkBytes_ = kPartialChunkBytes;
  // Where the first chunk line starts.
  int64_t linesAt_ = 0;
  // The chunk being written: its index and its sum so far.
  size_t index_ = 0;
  ChunkSum open_;
};

#endif  // ENGINE_PARTIAL_LEDGER_H_
