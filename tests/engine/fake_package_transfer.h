// A package transfer that answers from a script instead of a server, so the
// engine's tests can make any answer happen at any point of a run: a size
// request without a size, a body cut after some bytes, a refused
// signature, a transfer that waits until it is cancelled.
//
// Threads: the script is set before the run; the requests run on the
// engine's worker; Cancel and the counters may be used from any thread.
#ifndef TESTS_ENGINE_FAKE_PACKAGE_TRANSFER_H_
#define TESTS_ENGINE_FAKE_PACKAGE_TRANSFER_H_

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/package_transfer.h"

class FakePackageTransfer : public PackageTransfer {
 public:
  // What the size request answers.
  TransferResult size;
  // The body handed to the sink in blocks of `block` bytes, then `body_end`
  // (its `received` is filled in). With `hold_after_body` the request then
  // waits until it is cancelled.
  std::string body;
  size_t block = 16 * 1024;
  TransferResult body_end;
  bool hold_after_body = false;
  // What the signature fetch answers, and its text when it succeeds.
  TransferResult signature;
  std::string signature_text;

  std::atomic<int> size_requests{0};
  std::atomic<int> body_requests{0};
  std::atomic<int> signature_fetches{0};
  std::atomic<bool> holding{false};
  std::string url;

  bool Init(const TransferSettings&) override { return true; }
  void SetUrl(const std::string& to) override { url = to; }

  TransferResult RequestSize() override {
    ++size_requests;
    return cancelled_ ? Stopped() : size;
  }

  TransferResult RequestBody(const BodyRequest& request,
                             TransferSink* sink) override {
    ++body_requests;
    int64_t received = 0;
    for (size_t at = 0; at < body.size() && !cancelled_; at += block) {
      const std::string piece = body.substr(at, block);
      if (request.limit != kNoLimit &&
          received + static_cast<int64_t>(piece.size()) > request.limit) {
        TransferResult too_long;
        too_long.kind = TransferResult::Kind::kTooLong;
        too_long.received = received;
        return too_long;
      }
      if (!sink->Take(piece.data(), piece.size())) {
        TransferResult refused;
        refused.kind = TransferResult::Kind::kWriteFailed;
        refused.received = received;
        return refused;
      }
      received += static_cast<int64_t>(piece.size());
    }
    holding = hold_after_body;
    while (hold_after_body && !cancelled_)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (cancelled_)
      return Stopped();
    TransferResult end = body_end;
    end.received = received;
    return end;
  }

  TransferResult FetchSignature(const std::string&,
                                size_t,
                                int32_t,
                                std::string* text) override {
    ++signature_fetches;
    if (cancelled_)
      return Stopped();
    if (signature.ok())
      *text = signature_text;
    return signature;
  }

  void Cancel() override { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  static TransferResult Stopped() {
    TransferResult stopped;
    stopped.kind = TransferResult::Kind::kStopped;
    return stopped;
  }

  std::atomic<bool> cancelled_{false};
};

#endif  // TESTS_ENGINE_FAKE_PACKAGE_TRANSFER_H_
