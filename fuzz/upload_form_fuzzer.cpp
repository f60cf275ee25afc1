// Feeds arbitrary bytes to the release service's reading of a log upload:
// the form parser, then what the service keeps of the log. Whatever
// arrives, the stored texts must be valid UTF-8 without NUL bytes (both
// databases and every page rely on it) and the signature within its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/failed_run_log.h"
#include "service/upload_form.h"

namespace {

void Check(bool condition) {
  if (!condition)
    std::abort();
}

void CheckText(const std::string& text) {
  Check(ToValidUtf8(text) == text);
  Check(text.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  UploadForm form;
  std::string error;
  if (!ParseUploadForm(body, &form, &error)) {
    Check(!error.empty());
    return 0;
  }
  Check(form.destination.size() <= kMaxUploadDestination);
  const FailedRunLog log = ReadFailedRunLog(form.destination, form.data);
  CheckText(log.text);
  CheckText(log.signature);
  CheckText(log.product);
  CheckText(log.version);
  Check(log.signature.size() <= kMaxSignatureBytes);
  return 0;
}
