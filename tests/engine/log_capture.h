// Opens a fresh install log for one test so it can read what was logged
// and count errors; the logger is reset before and after.
#ifndef TESTS_ENGINE_LOG_CAPTURE_H_
#define TESTS_ENGINE_LOG_CAPTURE_H_

#include <string>

#include "support/basic_logger.h"
#include "tests/common/temp_folder.h"

class LogCapture {
 public:
  LogCapture() {
    BasicLogger::ResetForTesting();
    BasicLogger::Open(folder_.Join("log.txt"));
  }
  ~LogCapture() { BasicLogger::ResetForTesting(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Closes the log and answers its whole text.
  std::string Text() {
    BasicLogger::Close();
    return ReadFile(folder_.Join("log.txt"));
  }

 private:
  TempFolder folder_;
};

#endif  // TESTS_ENGINE_LOG_CAPTURE_H_
