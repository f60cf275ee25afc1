/*
 * Formats values for web pages and headers: HTML- and JSON-escaped text, and seconds since 1970 as
 * a day, a UTC date and time, or an HTTP date. Each time format first splits seconds into a
 * floored day number and the seconds within it, then turns the day into a Gregorian date.
 */
#include "service/web_text.h"

#include <cstdio>

namespace {

struct CivilDate {
  int64_t year;
  int month;  // 1 to 12
  int day;    // 1 to 31
};

// Days since 1970 to a date of the proleptic Gregorian calendar (Howard
// Hinnant's algorithm); valid for every day of the int64 range we meet.
CivilDate FromDays(int64_t days) {
  // Shifting to days since 0000-03-01 puts February last in the year, so a leap day ends it; an
  // era is 400 years of 146097 days. Day 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, hence
  // month 1, day 1, year 369 + 1600 + 1 = 1970.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), static_cast<int>(month),
          static_cast<int>(day)};
}

int64_t FloorDays(int64_t seconds) {
  // Rounds toward negative infinity, so second -1 falls on day -1 and the callers' `rest` stays
  // within 0 to 86399.
  return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

}  // namespace

std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string DayText(int64_t day) {
  const CivilDate date = FromDays(day);
  char text[32];
  std::snprintf(text, sizeof(text), "%04lld-%02d-%02d",
                static_cast<long long>(date.year), date.month, date.day);
  return text;
}

std::string UtcText(int64_t seconds) {
  const int64_t day = FloorDays(seconds);
  const int64_t rest = seconds - day * 86400;
  char text[16];
  std::snprintf(text, sizeof(text), " %02d:%02d:%02d",
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return DayText(day) + text;
}

std::string HttpDate(int64_t seconds) {
  // Day 0 was a Thursday, so the list starts there; ((day % 7) + 7) % 7 maps day -1 to 6,
  // Wednesday.
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun",
                                      "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  const int64_t day = FloorDays(seconds);
  const int64_t rest = seconds - day * 86400;
  const CivilDate date = FromDays(day);
  char text[48];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04lld %02d:%02d:%02d GMT",
                kDays[((day % 7) + 7) % 7], date.day, kMonths[date.month - 1],
                static_cast<long long>(date.year),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text;
}
