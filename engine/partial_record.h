// What a run keeps of a package transfer that ended without a refusal
// (killed, cancelled, power lost, retries exhausted), so that the next run
// asks only for the rest: the partial file stays in the Temp folder, and a
// small record beside it ("<file>.partial") names the URL, the validator
// the server gave the bytes (ETag or Last-Modified), the size it announced,
// the package's version, and a check of every chunk (kPartialChunkBytes)
// of the bytes written so far: its length and CRC-32, the last chunk's
// as far as it got. The record vouches for nothing by itself: before a
// resume the bytes on the disk are read and checked against it, chunk by
// chunk, and the transfer goes on after the last good one; bytes beyond
// it are cut away. So a run killed at any moment loses nothing (the chunk
// being written is recorded after each write), and one cut off by a power
// loss, which may leave stale or zeroed blocks in the file, never resumes
// after them. The validator goes out as If-Range with the first request,
// so a file that changed on the server starts over.
//
// The signature check at the end reads the whole file, kept bytes
// included: a resumed package is trusted exactly as a fresh one.
//
// The text: "partial download 2", then url=, validator=, size=, version=
// and chunk= lines, then one line per chunk, "LLLLLLLL CCCCCCCC" (length
// and CRC-32 in hexadecimal, 17 characters and a line end), each written
// in place (partial_ledger.h).
//
// Threads: any; each call works on the files it names. Nothing throws.
#ifndef ENGINE_PARTIAL_RECORD_H_
#define ENGINE_PARTIAL_RECORD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"

inline constexpr int64_t kPartialChunkBytes = 1024 * 1024;
// One chunk's line, its line end included.
inline constexpr size_t kPartialChunkLineBytes = 18;

struct ChunkSum {
  // The chunk's bytes so far: kPartialChunkBytes but for the last one.
  uint32_t length = 0;
  uint32_t crc = 0;
};

struct PartialRecord {
  std::string url;
  std::string validator;
  int64_t size = -1;
  int32_t version = 0;
  int64_t chunkBytes = kPartialChunkBytes;
  // In file order; only the last may be shorter than a whole chunk.
  std::vector<ChunkSum> chunks;
  // What the chunks claim (their lengths added); Parse and the checks of
  // CheckKeptBytes set it.
  int64_t bytes = 0;

  // A record a resume can use: a validator, a size, some bytes of it.
  bool Usable() const;
  // The header lines, then a line per chunk.
  std::string Format() const;
  std::string Header() const;
  static std::string ChunkLine(const ChunkSum& sum);
  // False for a text that is not a record (its header lines cut, doubled,
  // unknown). Chunk lines are read up to the first that cannot be (one
  // torn by a crash) or that ends a chunk short.
  static bool Parse(const std::string& text, PartialRecord* record);
};

// Kept partials older than this are removed at the start of a run.
inline constexpr int64_t kPartialMaxAgeSeconds = 7 * 24 * 60 * 60;

// "<download_path>.partial".
std::string PartialRecordPath(const std::string& download_path);

// Reads the record of `download_path`; false when there is none or its
// header cannot be read whole.
bool LoadPartialRecord(const std::string& download_path, PartialRecord* record);

// Reads the download's bytes chunk by chunk and checks each against its
// line in `record`, in order, up to the first that disagrees, is cut
// short on the disk or is missing. Each good chunk goes to `good` (may be
// empty), before the next is read. Leaves the good chunks (and their
// bytes) in `record` and answers their bytes.
int64_t CheckKeptBytes(
    const std::string& download_path,
    PartialRecord* record,
    const std::function<void(const char* data, size_t size)>& good);
// Removes the download and its record, whichever exists (logged).
void RemovePartial(const std::string& download_path);

// The start of a run: empties `temp_folder` but for the partials that may
// still be resumed, each with a usable record beside it whose time is at
// most kPartialMaxAgeSeconds before `now` and whose version is not below
// `installed_version` (an installation never goes lower).
void TidyTempFolder(const std::string& temp_folder,
                    platform::FileTime now,
                    int32_t installed_version);

// The offer is known: every kept partial in `temp_folder` except the one
// at `download_path` for `url` and `version` is removed.
void DropOtherPartials(const std::string& temp_folder,
                       const std::string& download_path,
                       const std::string& url,
                       int32_t version);

#endif  // ENGINE_PARTIAL_RECORD_H_
