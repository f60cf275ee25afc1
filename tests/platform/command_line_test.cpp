/*
 * Checks that JoinCommandLine puts one space between arguments and wraps any argument that is
 * empty or holds a space or tab in double quotes, and that ProcessCommandLine gives this program's
 * own command line.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>


namespace {

TEST(CommandLineTest, JoinsAndQuotesWhereWordsWouldSplit) {
  struct Case {
    std::vector<std::string> arguments;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{"/opt/setup"}, "/opt/setup"},
      {{"/opt/setup", "-update"}, "/opt/setup -update"},
      {{"/opt/my setup", "-update"}, "\"/opt/my setup\" -update"},
      {{"/opt/setup", "", "x"}, "/opt/setup \"\" x"},
      {{"a\tb"}, "\"a\tb\""},
  };
  // The expected text doubles as the failure message, so a failure names the case that broke.
  for (const Case& c : cases)
    EXPECT_EQ(platform::JoinCommandLine(c.arguments), c.text) << c.text;
}

TEST(CommandLineTest, OwnCommandLineStartsWithTheProgram) {
  const std::string text = platform::ProcessCommandLine();
  ASSERT_FALSE(text.empty());
  // The kernel gives argv[0] as started, which ends in the program's name.
  EXPECT_NE(text.find("platform_tests"), std::string::npos);
}

}  // namespace
