// The process-wide install log. Entries are "[<time stamp>] <text>\n";
// error entries carry "ERROR: <text>\n", so an empty line follows them.
// Open, the set-up, Close, Upload and Shutdown run on the window thread (or
// the process's main); Print and Error may be called from any thread
// (entries are written under one lock, so they never interleave).
//
// Besides the file, the open log keeps its latest entries in memory (at
// most kLogMemoryLimit bytes; older ones are dropped and counted), so a log
// whose file could not be written whole (a full disk) is still uploaded.
//
// The process must call Shutdown before its main returns: the upload needs
// the query client's settings and transport, which static destruction takes
// away. The logger itself is never destroyed, so nothing runs at exit.
#ifndef SUPPORT_BASIC_LOGGER_H_
#define SUPPORT_BASIC_LOGGER_H_

#include <cstddef>
#include <string>

inline constexpr size_t kLogMemoryLimit = 1024 * 1024;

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
  // Sends the closed log through the upload hook. The text is the memory
  // copy when it holds every entry; otherwise the file, unless a write to
  // it failed or it is shorter than what was written to it: then the memory
  // copy goes, with a first line saying how much of the log's start it
  // lacks. False without a hook, when disabled, and when neither the file
  // nor the memory copy has anything.
  static bool Upload();
  // The end of the log for the process: Close (uploading when due), then
  // no more opening, entries or uploads. Called once from the process's
  // main on every way out, while the upload hook's needs are alive; later
  // calls do nothing.
  static void Shutdown();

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
