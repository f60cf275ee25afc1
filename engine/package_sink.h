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
  // Every pointer may be null but `job` and `progress`: no hash without
  // `verifier` (which `hash`, when given, feeds on its thread; otherwise
  // it hashes on this one), no stream without `stream`.
  PackageSink(Installer::Download* job,
              TransferProgress* progress,
              BackgroundFeed* hash,
              PackageVerifier* verifier,
              ZipStreamExtractor* stream,
              int64_t stream_room);

  // Writes the block to the job's file first: false (logged) when the
  // file took fewer bytes, or when the hash cannot take a copy.
  bool Take(const char* data, size_t size) override;
  // Empties the file and starts the hash and the progress over. The
  // stream is abandoned: what it wrote into the staging folder belongs to
  // bytes that are gone, and the unpack after the transfer takes every
  // item (the run prepares a fresh staging folder for it).
  bool StartOver() override;
  void Validated(const std::string& validator) override;

  // StartOver abandoned the stream.
  bool streamAbandoned() const { return streamAbandoned_; }

 private:
  Installer::Download* const job_;
  TransferProgress* const progress_;
  // Null once a start-over finished it; `verifier_` hashes here then.
  BackgroundFeed* hash_;
  PackageVerifier* const verifier_;
  ZipStreamExtractor* stream_;
  bool streamAbandoned_ = false;
  // Free bytes the stream may use at most, whatever arrives.
  const int64_t streamRoom_;
};

#endif  // ENGINE_PACKAGE_SINK_H_
