// Texts the service writes into web pages and JSON. Uploaded logs are
// attacker-controlled, so every text that reaches a page goes through these.
// Pure functions; any thread.
#ifndef SERVICE_WEB_TEXT_H_
#define SERVICE_WEB_TEXT_H_

#include <cstdint>
#include <string>

// '&', '<', '>', '"' and '\'' as character references: safe in element
// content and in quoted attribute values.
std::string EscapeHtml(const std::string& text);

// A JSON string literal with its quotes; control characters, '"' and '\\'
// escaped. The text must be valid UTF-8 (service/failed_run_log.h makes
// uploads so).
std::string JsonString(const std::string& text);

// "2026-12-13 10:41:36" (UTC) for seconds since 1970.
std::string UtcText(int64_t seconds);
// "2026-12-13" for days since 1970.
std::string DayText(int64_t day);
// "Sun, 13 Dec 2026 10:41:36 GMT", the HTTP date form.
std::string HttpDate(int64_t seconds);

#endif  // SERVICE_WEB_TEXT_H_
