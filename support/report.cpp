/*
 * Each of the three printf-style reporters formats its arguments with FormatTextV and hands the
 * finished text to its own hook. QuoteReceived only shortens text, and the debug trace writes
 * straight to standard error without any hook.
 */
#include "support/report.h"

#include <cstdio>

#include "support/text_utils.h"

ReportHook PrintHook = nullptr;
ReportHook ErrorHook = nullptr;
ReportHook WarningHook = nullptr;

namespace {

void Deliver(ReportHook hook, const char* format, va_list args) {
  // Checked before formatting, so a report whose hook is null costs no formatting work.
  if (hook == nullptr)
    return;
  hook(FormatTextV(format, args));
}

}  // namespace

void PrintReport(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Deliver(PrintHook, format, args);
  va_end(args);
}

void ErrorReport(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Deliver(ErrorHook, format, args);
  va_end(args);
}

void WarningReport(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Deliver(WarningHook, format, args);
  va_end(args);
}

std::string QuoteReceived(const std::string& text) {
  if (text.size() <= kQuoteLimit)
    return text;
  // A 5000-byte text gives its first 4096 bytes, then "\n[... 904 more bytes received, not
  // shown]".
  return text.substr(0, kQuoteLimit) + "\n[... " +
         std::to_string(text.size() - kQuoteLimit) +
         " more bytes received, not shown]";
}

void DebugTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DebugTraceText(FormatTextV(format, args));
  va_end(args);
}

void DebugTraceText(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}
