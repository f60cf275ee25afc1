/*
 * Builds month, weekday and clock texts from fixed English name tables, clamping out-of-range
 * indexes instead of rejecting them. TimeStamp reads the local clock through Boost to the second.
 * StrDateFull lets mktime normalise a date only to learn its weekday. TimeOfDayText converts to
 * the 12-hour clock.
 */
#include "support/date_text.h"

#include <boost/date_time/c_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <ctime>

#include "support/report.h"
#include "support/text_utils.h"

namespace {

constexpr const char* kMonths[] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdays[] = {"Sunday",    "Monday",   "Tuesday",
                                     "Wednesday", "Thursday", "Friday",
                                     "Saturday"};

}  // namespace

const char* MonthName(int index) {
  if (index < 0)
    index = 0;
  if (index > 11)
    index = 11;
  return kMonths[index];
}

const char* WeekdayName(int index) {
  if (index < 0)
    index = 0;
  if (index > 6)
    index = 6;
  return kWeekdays[index];
}

std::string TimeStamp(int kind) {
  // to_tm counts years from 1900 and months from 0, hence the + 1900 and + 1 below.
  boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
  std::tm t = boost::posix_time::to_tm(now);
  // Any kind other than 1 gets the log form with '/' and ':'.
  const char date_sep = kind == 1 ? '-' : '/';
  const char time_sep = kind == 1 ? '.' : ':';
  return FormatText("%04i%c%02i%c%02i%c%02i%c%02i%c%02i", t.tm_year + 1900,
                    date_sep, t.tm_mon + 1, date_sep, t.tm_mday, ' ', t.tm_hour,
                    time_sep, t.tm_min, time_sep, t.tm_sec);
}

std::string StrDateFull(int month, int day, int year) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Starting from the current local time fills the hour, minute and daylight-saving fields that
  // mktime also reads; only year, month and day are replaced.
  boost::date_time::c_time::localtime(&now, &local);
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  // mktime ignores these fields on input and sets them on success, so the weekday comes only from
  // its normalisation.
  local.tm_wday = 0;
  local.tm_yday = 0;
  if (std::mktime(&local) == static_cast<std::time_t>(-1)) {
    ErrorReport(
        "StrDateFull(): mktime() failed, probably due to invalid input date: "
        "%i/%i/%i",
        year, month, day);
  }
  return FormatText("%s, %s %i, %i", WeekdayName(local.tm_wday),
                    MonthName(month - 1), day, year);
}

std::string TimeOfDayText(int hour, int minute) {
  // Hour 25 wraps to 1 AM, hour 13 becomes 1 PM, and hours 0 and 12 both show as 12 (AM and PM).
  hour %= 24;
  const bool pm = hour > 11;
  if (pm)
    hour -= 12;
  if (hour == 0)
    hour = 12;
  std::string text = FormatText("%i", hour);
  // A minute of -1 drops the minutes entirely; other values wrap with % 60, so 75 shows as ":15".
  if (minute != -1)
    text += FormatText(":%02i", minute % 60);
  text += pm ? " PM" : " AM";
  return text;
}

std::string DateTimeText(int hour, int minute, int month, int day, int year) {
  return TimeOfDayText(hour, minute) + "  " + StrDateFull(month, day, year);
}
