// How the support library tells the outside world what happened. It never
// writes a log itself: each report goes to a replaceable hook, which the
// installer points at its log. A report made while its hook is null goes
// nowhere. Hooks are set once at start-up, before other threads exist.
#ifndef SUPPORT_REPORT_H_
#define SUPPORT_REPORT_H_

#include <string>

using ReportHook = void (*)(const std::string& text);

extern ReportHook PrintHook;    // informational notes
extern ReportHook ErrorHook;    // failures
extern ReportHook WarningHook;  // warnings of the query client

// printf-style; the finished text goes to the hook.
void PrintReport(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ErrorReport(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WarningReport(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// printf-style; to the debugger output (standard error here), never the log.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes a finished text to the debugger output unchanged.
void DebugTraceText(const std::string& text);

#endif  // SUPPORT_REPORT_H_
