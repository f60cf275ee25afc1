// The process-wide install log. Entries are "[<time stamp>] <text>\n";
// error entries carry "ERROR: <text>\n", so an empty line follows them.
// Open, the set-up, Close and Upload run on the window thread; Print and
// Error may be called from any thread (each entry is one fwrite on the
// shared stream, so entries never interleave).
#ifndef SUPPORT_BASIC_LOGGER_H_
#define SUPPORT_BASIC_LOGGER_H_

#include <string>

// Sends a closed log to the web service: the server-side destination and the
// whole text with line feeds only. Answers whether the service took it. The
// query client provides it; while none is set, no log can be uploaded.
using LogUploadHook = bool (*)(const std::string& destination,
                               const std::string& text);

class BasicLogger {
 public:
  BasicLogger() = delete;

  // Opens (truncating) the log file; does nothing while a log is open.
  static void Open(const std::string& path);
  static void Print(const std::string& text);
  // Counts one error, whether or not a log is open, and writes its entry.
  static void Error(const std::string& text);
  static void SetLogName(const std::string& suffix);
  static void SetErrorLogFolder(const std::string& folder,
                                const std::string& suffix);
  // Closes the log and, when errors were counted and uploading is enabled,
  // uploads it. Safe to call when nothing is open.
  static void Close();
  static bool Upload();

  static void SetUploadEnabled(bool enabled);
  static void SetUploadHook(LogUploadHook hook);

  static bool IsOpen();
  static int ErrorCount();
  static const std::string& LogPath();
  static const std::string& LogName();
  static const std::string& ErrorLogFolder();

  // Forgets everything (closing without upload); for tests.
  static void ResetForTesting();
};

// The installer's printf-style front ends: Print and Error of the result.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // SUPPORT_BASIC_LOGGER_H_
