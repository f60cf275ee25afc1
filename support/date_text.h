// Month, weekday and date texts, and the time stamps of the log. Local
// wall-clock time throughout.
#ifndef SUPPORT_DATE_TEXT_H_
#define SUPPORT_DATE_TEXT_H_

#include <string>

// "January" .. "December" for 0..11; below 0 gives "January", above 11
// "December".
const char* MonthName(int index);
// "Sunday" .. "Saturday" for 0..6, clamped the same way.
const char* WeekdayName(int index);

// The current local time, without its fraction: kind 0 (log lines) as
// "2024/05/06 10:11:12", kind 1 (file names) as "2024-05-06 10.11.12".
std::string TimeStamp(int kind);

// "Tuesday, March 4, 2025" for month 3, day 4, year 2025. The weekday is
// that of the normalised date while month and day stay as given, so
// February 30 shows as "February 30" with the weekday of March 2. A date
// that cannot be normalised is reported and the text still built.
std::string StrDateFull(int month, int day, int year);

// 12-hour clock: "12:05 AM" for 0:05, "1 PM" for hour 13 and minute -1.
std::string TimeOfDayText(int hour, int minute);
// TimeOfDayText, two spaces, then StrDateFull.
std::string DateTimeText(int hour, int minute, int month, int day, int year);

#endif  // SUPPORT_DATE_TEXT_H_
