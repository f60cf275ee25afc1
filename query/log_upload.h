// Hands a closed install log to the web service. The installer's Init
// connects it to the logger once, before the log can be closed:
//
//   BasicLogger::SetUploadHook(&UploadLog);   // or InstallLogUpload()
//
// Runs on the calling thread (the window thread, while the engine is being
// destroyed, or the process's main at its explicit log shutdown) and blocks
// for the exchange, at most kLogUploadTimeLimitMs whatever the service does,
// so a process never lingers long after its window closed. Failures are
// reported through the support library's error report; nothing is retried.
#ifndef QUERY_LOG_UPLOAD_H_
#define QUERY_LOG_UPLOAD_H_

#include <string>

inline constexpr long kLogUploadTimeLimitMs = 10000;

// Sends "upload_metrics" with the form fields "dest_pathname" (the
// server-side path) and "data" (the log text, line feeds only): synchronous,
// echo on, no history, no pending saving, within kLogUploadTimeLimitMs.
// Answers whether the service accepted it.
bool UploadLog(const std::string& destination, const std::string& text);

// BasicLogger::SetUploadHook(&UploadLog).
void InstallLogUpload();

#endif  // QUERY_LOG_UPLOAD_H_
