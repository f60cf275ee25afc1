// How the support library tells the outside world what happened. It never
// writes a log itself: each report goes to a replaceable hook, which the
// installer points at its log. A report made while its hook is null goes
// nowhere. Hooks are set once at start-up, before other threads exist.
#ifndef SUPPORT_REPORT_H_
#define SUPPORT_REPORT_H_

#include <cstddef>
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

// Text received from outside (a reply, an error page, an upload's answer)
// is quoted in a report or log entry with at most this many bytes, so a
// hostile service cannot fill the log or the uploaded copy of it.
inline constexpr size_t kQuoteLimit = 4096;
// The text itself when it fits the limit; otherwise its first kQuoteLimit
// bytes followed by a note saying how many bytes were left out.
std::string QuoteReceived(const std::string& text);

// printf-style; to the debugger output (standard error here), never the log.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes a finished text to the debugger output unchanged.
void DebugTraceText(const std::string& text);

#endif  // SUPPORT_REPORT_H_
