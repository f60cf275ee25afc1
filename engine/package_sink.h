// Where the body of a package goes as it arrives: its file, the hash for
// its signature, the stream that unpacks it into the staging folder, and
// the progress counters. The transfer hands every block to Take; nothing
// here knows the transport.
//
// Threads: Take runs on the thread of the body request only. The hash and
// the stream run on threads of their own that the body request owns; the
// sink only hands them bytes. Nothing throws.
#ifndef ENGINE_PACKAGE_SINK_H_
#define ENGINE_PACKAGE_SINK_H_

#include <cstdint>

#include "engine/background_feed.h"
#include "engine/installer.h"
#include "engine/package_transfer.h"
#include "engine/transfer_progress.h"
#include "support/package_verifier.h"
#include "support/zip_stream_extractor.h"

class PackageSink : public TransferSink {
 public:
  // Every pointer may be null but `job` and `progress`: no hash when
  // neither `hash` nor `verifier` is given, no stream without `stream`.
  // `verifier` hashes on this thread when there is no `hash` thread.
  PackageSink(Installer::Download* job,
              TransferProgress* progress,
              BackgroundFeed* hash,
              PackageVerifier* verifier,
              ZipStreamExtractor* stream,
              int64_t stream_room);

  // Writes the block to the job's file first: false (logged) when the
  // file took fewer bytes, or when the hash cannot take a copy.
  bool Take(const char* data, size_t size) override;

 private:
  Installer::Download* const job_;
  TransferProgress* const progress_;
  BackgroundFeed* const hash_;
  PackageVerifier* const verifier_;
  ZipStreamExtractor* const stream_;
  // Free bytes the stream may use at most, whatever arrives.
  const int64_t streamRoom_;
};

#endif  // ENGINE_PACKAGE_SINK_H_
