// The package transfer over one libcurl easy handle, kept for the whole
// run and shared by its requests (package_transfer.h has the contract).
// The signature fetch uses a handle of its own (signature_fetch.h).
//
// Threads as in package_transfer.h. The handle's callbacks run on the
// thread of the request that is performing.
#ifndef ENGINE_CURL_CURL_PACKAGE_TRANSFER_H_
#define ENGINE_CURL_CURL_PACKAGE_TRANSFER_H_

#include <atomic>
#include <memory>
#include <string>

#include "engine/package_transfer.h"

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

  TransferSettings settings_;
  std::unique_ptr<Handle> handle_;
  std::atomic<bool> cancelled_{false};
};

#endif  // ENGINE_CURL_CURL_PACKAGE_TRANSFER_H_
