// The package transfer over one libcurl easy handle, kept for the whole
// run and shared by its requests (package_transfer.h has the contract).
// The signature fetch uses a handle of its own (signature_fetch.h).
//
// Threads as in package_transfer.h. The handle's callbacks run on the
// thread of the request that is performing.
#ifndef ENGINE_CURL_CURL_PACKAGE_TRANSFER_H_
#define ENGINE_CURL_CURL_PACKAGE_TRANSFER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "engine/package_transfer.h"

class ResponseHeaders;

class CurlPackageTransfer : public PackageTransfer {
 public:
  CurlPackageTransfer();
  ~CurlPackageTransfer() override;
  CurlPackageTransfer(const CurlPackageTransfer&) = delete;
  CurlPackageTransfer& operator=(const CurlPackageTransfer&) = delete;

  bool Init(const TransferSettings& settings) override;
  void SetUrl(const std::string& url) override;
  TransferResult RequestSize() override;
  TransferResult RequestBody(const BodyRequest& request,
                             TransferSink* sink) override;
  TransferResult FetchSignature(const std::string& package_url,
                                size_t max_bytes,
                                int32_t deadline_seconds,
                                std::string* text) override;
  void Cancel() override;

  // Callbacks' view of a running request (the .cpp's callbacks only).
  struct Request;

 private:
  struct Handle;
  TransferResult Finish(int result, Request* request);
  // Asks for the body from byte `from` on (0: all of it), with an
  // If-Range of `validator`.
  void SetRange(int64_t from, const std::string& validator);
  // Whether `result` is worth another attempt after `retries` of them; if
  // so, waits the back-off first (false when a cancel ended the wait).
  bool ShouldRetry(const TransferResult& result,
                   int32_t retries,
                   const ResponseHeaders& headers);
  bool WaitBeforeRetry(int64_t delay_ms, int32_t retry);
  // A 206 (asked for or not) that ended before the file's end: a cut.
  TransferResult ShortRange(const Request& request) const;
  // `result` as the request ends with it: kStopped once cancelled.
  TransferResult Settled(TransferResult result) const;

  TransferSettings settings_;
  std::unique_ptr<Handle> handle_;
  // The proxy the URL's requests go through ("host:port"); empty: none.
  std::string proxyAddress_;
  std::atomic<bool> cancelled_{false};
  // A wait before a retry ends at once on a cancel.
  std::mutex waitMutex_;
  std::condition_variable waitChanged_;
  std::mt19937 random_{std::random_device{}()};
  std::uniform_real_distribution<double> jitter_{-1.0, 1.0};
};

#endif  // ENGINE_CURL_CURL_PACKAGE_TRANSFER_H_
