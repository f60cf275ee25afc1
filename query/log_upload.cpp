#include "query/log_upload.h"

#include "query/server_query.h"
#include "support/basic_logger.h"

bool UploadLog(const std::string& destination, const std::string& text) {
  ServerQuery query;
  query.timeLimitMs = kLogUploadTimeLimitMs;
  query.AddParam("upload_metrics");
  query.AddPostParam("dest_pathname", destination);
  query.AddPostParam("data", text);
  query.Send(nullptr, true, false, true, false);
  return query.succeeded;
}

void InstallLogUpload() {
  BasicLogger::SetUploadHook(&UploadLog);
}
