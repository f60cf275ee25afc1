/*
 * Fetches a package's signature on one easy handle of its own. FetchSignature sets the shared
 * transfer rules, the proxy, the CA bundle, the deadline and the size cap, then runs the transfer
 * on the calling thread. WriteCallback and ProgressCallback share a Transfer on FetchSignature's
 * stack, which records why a body was refused. Once the transfer ends, those flags, the curl
 * result and the HTTP status are turned into one error by a fixed precedence, and optionally into
 * a SignatureFetchFailure.
 */
#include "engine/curl/signature_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "engine/body_start.h"
#include "engine/curl/transfer_rules.h"
#include "query/curl/ca_certificates.h"
#include "query/curl/curl_failure.h"
#include "query/curl/proxy_setting.h"
#include "support/basic_logger.h"

namespace {

// "Network Authentication Required": a network's sign-in page answers.
constexpr long kSignInRequired = 511;

// Handed to both callbacks, so it must outlive curl_easy_perform; the three flags tell a refusal
// by the write callback apart from other write errors.
struct Transfer {
  CURL* handle = nullptr;
  const SignatureFetchOptions* options = nullptr;
  std::string body;
  BodyStart start;
  bool too_large = false;
  bool error_status = false;
  bool web_page = false;
};

// Returning anything but `size * count` makes libcurl abort the transfer with a write error, which
// is how each refusal below ends it; the matching flag tells FetchSignature why.
size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
  Transfer* transfer = static_cast<Transfer*>(user);
  // An error page is refused at its first block; it is never the text.
  if (!IsSuccessStatus(ResponseStatus(transfer->handle))) {
    transfer->error_status = true;
    return 0;
  }
  const size_t length = size * count;
  // A signature starts with its untrusted comment; a web page here is the
  // network's sign-in page.
  if (transfer->start.verdict() == BodyStart::Verdict::kUndecided &&
      transfer->start.Add(data, length) == BodyStart::Verdict::kPage) {
    transfer->web_page = true;
    return 0;
  }
  // The body never exceeds max_bytes, so the subtraction cannot wrap; with 4096 allowed and 4000
  // kept, a block of 200 exceeds the 96 left and is refused whole.
  if (length > transfer->options->max_bytes - transfer->body.size()) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, length);
  return length;
}

int ProgressCallback(void* user,
                     curl_off_t,
                     curl_off_t,
                     curl_off_t,
                     curl_off_t) {
  const Transfer* transfer = static_cast<const Transfer*>(user);
  // A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which is
  // reported below as cancelled.
  return transfer->options->cancelled && transfer->options->cancelled() ? 1 : 0;
}

struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

bool FetchSignature(const std::string& package_url,
                    const SignatureFetchOptions& options,
                    std::string* text,
                    std::string* error,
                    SignatureFetchFailure* failure) {
  const std::string url = SignatureUrlFor(package_url);
  // The deleters free the handle and the header list on every return; the list must stay alive
  // until the transfer ends, because libcurl keeps only the pointer.
  std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, "Cache-control: no-cache"));
  if (!handle || !headers) {
    *error = "cannot set up a transfer for " + url;
    return false;
  }
  Transfer transfer;
  transfer.handle = handle.get();
  transfer.options = &options;
  char message[CURL_ERROR_SIZE] = {};

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (!ApplyTransferRules(h, TransferRules{options.user_agent,
                                           options.connect_timeout_seconds,
                                           options.stall_seconds})) {
    *error = "libcurl cannot be held to http and https for " + url;
    return false;
  }
  const ProxyChoice proxy = ChooseProxy(url, ReadProxyEnvironment());
  const std::string proxy_note = proxy.Describe();
  if (!proxy_note.empty())
    LogMessage("%s", proxy_note.c_str());
  UseProxy(h, proxy);
  std::string ca_error;
  // Without the system's CA bundle only an https URL fails; a plain http fetch goes ahead.
  if (!UseSystemCertificateAuthorities(h, &ca_error) &&
      url.compare(0, 8, "https://") == 0) {
    *error = ca_error;
    return false;
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT, options.deadline_seconds);
  // This lets libcurl refuse a reply whose announced length is too large before its body arrives;
  // the write callback's check covers replies that announce none.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);

  const CURLcode result = curl_easy_perform(h);
  const long status = ResponseStatus(h);
  // A body that opens as a page, or the network's own 511.
  const bool web_page = transfer.web_page || status == kSignInRequired;
  const std::string limit = std::to_string(options.max_bytes);
  if (failure != nullptr) {
    long request_bytes = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
    failure->webPage = web_page;
    failure->tooLarge = transfer.too_large || result == CURLE_FILESIZE_EXCEEDED;
    failure->status = IsSuccessStatus(status) ? 0 : status;
    failure->requestSent = request_bytes > 0;
    failure->network =
        CurlFailure(h, result, failure->requestSent, proxy.Address());
  }
  // The order decides which reason wins: a web page first, even when it came as 511 or as too
  // large a body; then size; then an error status; then cancellation; then any other curl error.
  // Only a clean result with a 2xx status hands the body over.
  if (web_page) {
    *error = url + ": a web page came instead of the signature";
  } else if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    *error = url + " is larger than " + limit + " bytes";
  } else if (transfer.error_status ||
             (result == CURLE_OK && !IsSuccessStatus(status))) {
    *error = url + ": HTTP status " + std::to_string(status);
  } else if (result == CURLE_ABORTED_BY_CALLBACK) {
    *error = url + ": cancelled";
  } else if (result != CURLE_OK) {
    *error = url + ": " + CurlErrorText(result, message);
  } else {
    *text = std::move(transfer.body);
    return true;
  }
  return false;
}
