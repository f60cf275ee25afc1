#include "support/basic_logger.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/date_text.h"
#include "support/report.h"
#include "support/text_utils.h"

namespace {

struct LoggerState {
  std::FILE* file = nullptr;
  std::atomic<int> error_count{0};
  std::string log_path;
  bool upload_enabled = false;
  std::string error_log_folder;
  std::string log_name;
  LogUploadHook upload_hook = nullptr;

  // A process that ends without closing the log still uploads its errors.
  ~LoggerState() { BasicLogger::Close(); }
};

LoggerState& State() {
  static LoggerState state;
  return state;
}

std::string ReadWithoutCarriageReturns(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  if (!*ok)
    return std::string();
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  ReplaceAll(text, "\r\n", "\n");
  return text;
}

}  // namespace

void BasicLogger::Open(const std::string& path) {
  LoggerState& state = State();
  if (state.file != nullptr)
    return;
  state.log_path = path;
  state.file = std::fopen(path.c_str(), "w");
  state.error_count = 0;
}

void BasicLogger::Print(const std::string& text) {
  LoggerState& state = State();
  if (state.file == nullptr)
    return;
  std::string line = "[" + TimeStamp(0) + "] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), state.file);
  DebugTraceText(line);
}

void BasicLogger::Error(const std::string& text) {
  ++State().error_count;
  Print("ERROR: " + text + "\n");
}

void BasicLogger::SetLogName(const std::string& suffix) {
  LoggerState& state = State();
  if (!suffix.empty())
    state.log_name = suffix;
  else if (!state.log_name.empty())
    return;
  else
    state.log_name = ".txt";
  std::string stamp = TimeStamp(1);
  // The month of the stamp itself, so the name never mixes two moments.
  int month = std::stoi(stamp.substr(5, 2));
  state.log_name = stamp + " " + MonthName(month - 1) + state.log_name;
}

void BasicLogger::SetErrorLogFolder(const std::string& folder,
                                    const std::string& suffix) {
  LoggerState& state = State();
  if (!folder.empty())
    state.error_log_folder = folder;
  else if (state.error_log_folder.empty())
    state.error_log_folder = "Logs/App/ErrorLogs";
  SetLogName(suffix);
}

void BasicLogger::Close() {
  LoggerState& state = State();
  if (state.file != nullptr) {
    std::fclose(state.file);
    state.file = nullptr;
  }
  if (state.error_count != 0 && state.upload_enabled)
    Upload();
  state.error_count = 0;
}

bool BasicLogger::Upload() {
  LoggerState& state = State();
  if (state.file != nullptr) {
    Error("BasicLogger::Upload(): Cannot upload log, log file is still open");
    return false;
  }
  if (!state.upload_enabled)
    return false;
  const std::string destination = state.error_log_folder + "/" + state.log_name;
  bool readable = false;
  const std::string text =
      ReadWithoutCarriageReturns(state.log_path, &readable);
  if (!readable || state.upload_hook == nullptr)
    return false;
  return state.upload_hook(destination, text);
}

void BasicLogger::SetUploadEnabled(bool enabled) {
  State().upload_enabled = enabled;
}

void BasicLogger::SetUploadHook(LogUploadHook hook) {
  State().upload_hook = hook;
}

bool BasicLogger::IsOpen() {
  return State().file != nullptr;
}

int BasicLogger::ErrorCount() {
  return State().error_count;
}

const std::string& BasicLogger::LogPath() {
  return State().log_path;
}

const std::string& BasicLogger::LogName() {
  return State().log_name;
}

const std::string& BasicLogger::ErrorLogFolder() {
  return State().error_log_folder;
}

void BasicLogger::ResetForTesting() {
  LoggerState& state = State();
  if (state.file != nullptr)
    std::fclose(state.file);
  state.file = nullptr;
  state.error_count = 0;
  state.log_path.clear();
  state.upload_enabled = false;
  state.error_log_folder.clear();
  state.log_name.clear();
  state.upload_hook = nullptr;
}

void LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  BasicLogger::Print(FormatTextV(format, args));
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  BasicLogger::Error(FormatTextV(format, args));
  va_end(args);
}
