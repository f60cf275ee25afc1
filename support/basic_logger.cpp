#include "support/basic_logger.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>

#include "support/date_text.h"
#include "support/report.h"
#include "support/text_utils.h"

namespace {

// The latest entries of the open log, kept next to the file.
struct MemoryCopy {
  std::deque<std::string> entries;
  size_t kept_bytes = 0;
  size_t dropped_bytes = 0;
  size_t dropped_entries = 0;

  void Add(const std::string& entry) {
    entries.push_back(entry);
    kept_bytes += entry.size();
    while (kept_bytes > kLogMemoryLimit) {
      kept_bytes -= entries.front().size();
      dropped_bytes += entries.front().size();
      ++dropped_entries;
      entries.pop_front();
    }
  }
  size_t WrittenBytes() const { return kept_bytes + dropped_bytes; }
  std::string Text() const {
    std::string text;
    if (dropped_entries != 0) {
      text = "[... the log file is incomplete; its first " +
             std::to_string(dropped_entries) + " entries (" +
             std::to_string(dropped_bytes) + " bytes) are not in this copy]\n";
    }
    text.reserve(text.size() + kept_bytes);
    for (const std::string& entry : entries)
      text += entry;
    return text;
  }
};

struct LoggerState {
  // Guards the stream's writes and the memory copy.
  std::mutex lock;
  std::FILE* file = nullptr;
  // A write to the file failed: its text is not the whole log.
  bool write_failed = false;
  MemoryCopy memory;
  std::atomic<int> error_count{0};
  std::string log_path;
  bool upload_enabled = false;
  bool shut_down = false;
  std::string error_log_folder;
  std::string log_name;
  LogUploadHook upload_hook = nullptr;
};

// Never destroyed: a thread still logging while the process ends, or an
// exit path that skipped Shutdown, finds it intact and nothing is uploaded
// from a static destructor.
LoggerState& State() {
  static LoggerState* state = new LoggerState;
  return *state;
}

// At most `limit` bytes of the file, line feeds only.
std::string ReadWithoutCarriageReturns(const std::string& path,
                                       size_t limit,
                                       bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  if (!*ok)
    return std::string();
  std::string text(limit, '\0');
  in.read(&text[0], static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(in.gcount()));
  ReplaceAll(text, "\r\n", "\n");
  return text;
}

}  // namespace

void BasicLogger::Open(const std::string& path) {
  LoggerState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.file != nullptr || state.shut_down)
    return;
  state.log_path = path;
  state.file = std::fopen(path.c_str(), "w");
  // Each entry goes to the file as it is made: a run killed without
  // warning (kill -9, the power) still leaves how far it got.
  if (state.file != nullptr)
    std::setvbuf(state.file, nullptr, _IONBF, 0);
  state.memory = MemoryCopy();
  state.write_failed = false;
  state.error_count = 0;
}

void BasicLogger::Print(const std::string& text) {
  LoggerState& state = State();
  std::string line;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.file == nullptr)
      return;
    line = "[" + TimeStamp(0) + "] " + text + "\n";
    if (std::fwrite(line.data(), 1, line.size(), state.file) != line.size())
      state.write_failed = true;
    state.memory.Add(line);
  }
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
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.file != nullptr) {
      const bool failed = std::ferror(state.file) != 0;
      if (std::fclose(state.file) != 0 || failed)
        state.write_failed = true;
      state.file = nullptr;
    }
  }
  if (state.error_count != 0 && state.upload_enabled)
    Upload();
  state.error_count = 0;
}

bool BasicLogger::Upload() {
  LoggerState& state = State();
  if (IsOpen()) {
    Error("BasicLogger::Upload(): Cannot upload log, log file is still open");
    return false;
  }
  if (!state.upload_enabled || state.shut_down)
    return false;
  const std::string destination = state.error_log_folder + "/" + state.log_name;
  std::string text;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    const MemoryCopy& memory = state.memory;
    if (!memory.entries.empty() &&
        (memory.dropped_entries == 0 || state.write_failed)) {
      text = memory.Text();
    } else {
      // Too long for the memory copy, or never written: the file has it.
      const size_t written = state.memory.WrittenBytes();
      bool readable = false;
      text = ReadWithoutCarriageReturns(
          state.log_path, written != 0 ? written : kLogMemoryLimit, &readable);
      if (!readable && state.memory.entries.empty())
        return false;
      if (text.size() < written)
        text = state.memory.Text();
    }
  }
  // The hook may log its failures, so it runs without the lock.
  if (state.upload_hook == nullptr)
    return false;
  return state.upload_hook(destination, text);
}

void BasicLogger::Shutdown() {
  LoggerState& state = State();
  if (state.shut_down)
    return;
  Close();
  std::lock_guard<std::mutex> guard(state.lock);
  state.shut_down = true;
  state.upload_hook = nullptr;
}

void BasicLogger::SetUploadEnabled(bool enabled) {
  State().upload_enabled = enabled;
}

void BasicLogger::SetUploadHook(LogUploadHook hook) {
  State().upload_hook = hook;
}

bool BasicLogger::IsOpen() {
  LoggerState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.file != nullptr;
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
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.file != nullptr)
    std::fclose(state.file);
  state.file = nullptr;
  state.memory = MemoryCopy();
  state.write_failed = false;
  state.shut_down = false;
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
