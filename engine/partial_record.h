// What a run keeps of a package transfer that ended without a refusal
// (killed, cancelled, power lost, retries exhausted), so that the next run
// asks only for the rest: the partial file stays in the Temp folder, and a
// small record beside it ("<file>.partial") names the URL, the validator
// the server gave the bytes (ETag or Last-Modified), the size it announced,
// the package's version and how many bytes are known to be on the disk
// (written after the file's data was synced). Bytes beyond that count are
// cut away before a resume; the validator goes out as If-Range with the
// first request, so a file that changed on the server starts over.
//
// The signature check at the end reads the whole file, kept bytes
// included: a resumed package is trusted exactly as a fresh one.
//
// Threads: any; each call works on the files it names. Nothing throws.
#ifndef ENGINE_PARTIAL_RECORD_H_
#define ENGINE_PARTIAL_RECORD_H_

#include <cstdint>
#include <string>

#include "platform/file_system.h"

struct PartialRecord {
  std::string url;
  std::string validator;
  int64_t size = -1;
  int32_t version = 0;
  // Synced to the disk; the file may hold more.
  int64_t bytes = 0;

  // A record a resume can use: a validator, a size, some bytes of it.
  bool Usable() const;
  std::string Format() const;
  // False for a text that is not a whole record.
  static bool Parse(const std::string& text, PartialRecord* record);
};

// Kept partials older than this are removed at the start of a run.
inline constexpr int64_t kPartialMaxAgeSeconds = 7 * 24 * 60 * 60;

// "<download_path>.partial".
std::string PartialRecordPath(const std::string& download_path);

// Writes the record of `download_path` atomically. False (logged) when it
// cannot; the earlier record then stands.
bool SavePartialRecord(const std::string& download_path,
                       const PartialRecord& record);
// Reads the record of `download_path`; false when there is none or it
// cannot be read whole.
bool LoadPartialRecord(const std::string& download_path, PartialRecord* record);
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
