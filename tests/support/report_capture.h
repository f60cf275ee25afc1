// Collects what the code under test reports through ErrorReport and
// PrintReport (support/report.h) while a Scope lives, and puts the hooks
// that were there back afterwards.
#ifndef TESTS_SUPPORT_REPORT_CAPTURE_H_
#define TESTS_SUPPORT_REPORT_CAPTURE_H_

#include <string>
#include <vector>

#include "support/report.h"

namespace report_capture {

inline std::vector<std::string>& Errors() {
  static std::vector<std::string> errors;
  return errors;
}

inline std::vector<std::string>& Prints() {
  static std::vector<std::string> prints;
  return prints;
}

class Scope {
 public:
  Scope() {
    Errors().clear();
    Prints().clear();
    ErrorHook = [](const std::string& text) { Errors().push_back(text); };
    PrintHook = [](const std::string& text) { Prints().push_back(text); };
  }
  ~Scope() {
    ErrorHook = saved_error_;
    PrintHook = saved_print_;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  ReportHook saved_error_ = ErrorHook;
  ReportHook saved_print_ = PrintHook;
};

}  // namespace report_capture

#endif  // TESTS_SUPPORT_REPORT_CAPTURE_H_
