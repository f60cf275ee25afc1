/*
 * Checks the date and time text helpers against fixed expectations: clamped month and weekday
 * names, the full date with its computed weekday, twelve-hour times and the two time stamp
 * layouts.
 */
#include "support/date_text.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Indices count from zero and clamp at both ends: -1 gives the first name, and 12 and 7 give the
// last.
TEST(DateTextTest, NamesAreClamped) {
  EXPECT_STREQ("January", MonthName(-1));
  EXPECT_STREQ("May", MonthName(4));
  EXPECT_STREQ("December", MonthName(12));
  EXPECT_STREQ("Sunday", WeekdayName(-3));
  EXPECT_STREQ("Wednesday", WeekdayName(3));
  EXPECT_STREQ("Saturday", WeekdayName(7));
}

TEST(DateTextTest, StrDateFull) {
  EXPECT_EQ("Tuesday, March 4, 2025", StrDateFull(3, 4, 2025));
  // February 30 keeps its month and day; the weekday is that of March 2.
  EXPECT_EQ("Sunday, February 30, 2025", StrDateFull(2, 30, 2025));
  EXPECT_EQ("Saturday, February 29, 2020", StrDateFull(2, 29, 2020));
}

TEST(DateTextTest, TimeOfDay) {
  struct Case {
    int hour, minute;
    const char* text;
  } cases[] = {{0, 5, "12:05 AM"},   {13, -1, "1 PM"},    {12, 0, "12:00 PM"},
               {11, 59, "11:59 AM"}, {25, 61, "1:01 AM"}, {23, 7, "11:07 PM"}};
  // Minute -1 leaves the minutes out, and 25 and 61 come out as 1 and 1, each wrapped on its own.
  for (const Case& c : cases)
    EXPECT_EQ(c.text, TimeOfDayText(c.hour, c.minute))
        << c.hour << ":" << c.minute;
  EXPECT_EQ("1:30 PM  Tuesday, March 4, 2025",
            DateTimeText(13, 30, 3, 4, 2025));
}

TEST(DateTextTest, TimeStampKinds) {
  EXPECT_TRUE(std::regex_match(
      TimeStamp(0), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(
      TimeStamp(1), std::regex(R"(\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d)")));
}

}  // namespace
