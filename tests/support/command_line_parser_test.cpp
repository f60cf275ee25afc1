/*
 * Tests VoCommandLineParser, which turns one command-line string into commands that start with a
 * dash, each followed by its argument words. A parameterised table checks names and arguments for
 * typical and edge-case lines. Further tests cover case-insensitive lookup of update and other
 * options with one or two dashes, the limits of 31 commands, 7 arguments and 1023 characters, and
 * re-parsing. The last test also checks the live count of VoObject instances.
 */
#include "support/command_line_parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Expected {
  std::string name;
  std::vector<std::string> arguments;
};

struct Case {
  const char* line;
  std::vector<Expected> commands;
};

class CommandLineTable : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTable, Parses) {
  VoCommandLineParser parser(GetParam().line);
  const auto& expected = GetParam().commands;
  // Counts are asserted before indexing, so Command(i) and Argument(j) are only called with valid
  // indices.
  ASSERT_EQ(static_cast<int>(expected.size()), parser.CommandCount());
  for (size_t i = 0; i < expected.size(); ++i) {
    const VoCommand& command = parser.Command(static_cast<int>(i));
    EXPECT_EQ(expected[i].name, command.Name());
    ASSERT_EQ(static_cast<int>(expected[i].arguments.size()),
              command.ArgumentCount());
    for (size_t j = 0; j < expected[i].arguments.size(); ++j)
      EXPECT_EQ(expected[i].arguments[j],
                command.Argument(static_cast<int>(j)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines,
    CommandLineTable,
    testing::Values(
        Case{"prog.exe -update", {{"update", {}}}},
        Case{"prog.exe update", {}},
        Case{"\"C:\\Program Files\\prog.exe\" -update", {{"update", {}}}},
        Case{"-a \"x y\" z -b", {{"a", {"x y", "z"}}, {"b", {}}}},
        Case{"-name a b", {{"name", {"a", "b"}}}},
        Case{"- a", {{"", {"a"}}}},
        Case{"-q \"-dash\" x\"y", {{"q", {"-dash", "x\"y"}}}},
        Case{"-a \"unterminated text", {{"a", {"unterminated text"}}}},
        Case{"-a 1 2 3 4 5 6 7 8 9 -b",
             {{"a", {"1", "2", "3", "4", "5", "6", "7"}}, {"b", {}}}},
        Case{"   \t", {}}),
    [](const testing::TestParamInfo<Case>& case_info) {
      // Tests are named by index because the command lines hold characters that gtest does not
      // allow in test names.
      return "Line" + std::to_string(case_info.index);
    });

TEST(CommandLineParserTest, UpdateLookupIgnoresCase) {
  // Only the whole name "update" in any case matches; a bare word or a longer name does not.
  EXPECT_NE(nullptr, VoCommandLineParser("prog.exe -UPDATE").FindUpdate());
  EXPECT_NE(nullptr, VoCommandLineParser("prog -x -Update").FindUpdate());
  EXPECT_EQ(nullptr, VoCommandLineParser("prog.exe update").FindUpdate());
  EXPECT_EQ(nullptr, VoCommandLineParser("prog.exe -updates").FindUpdate());
}

TEST(CommandLineParserTest, OptionsTakeOneOrTwoDashes) {
  struct OptionCase {
    const char* line;
    const char* option;
    bool found;
  } cases[] = {
      {"prog -silent", "silent", true},
      {"prog --silent", "silent", true},
      {"prog --SILENT", "silent", true},
      {"prog ---silent", "silent", false},
      {"prog -- silent", "silent", false},
      {"prog --update -silent", "update", true},
      {"prog --update -silent", "silent", true},
      {"prog -silentx", "silent", false},
      {"prog \"--silent\"", "silent", false},  // a word, not a command
  };
  // The option name must match exactly, ignoring case, after one or two dashes. Three dashes, or
  // "--" followed by a separate word, do not match.
  for (const OptionCase& c : cases) {
    VoCommandLineParser parser(c.line);
    EXPECT_EQ(c.found, parser.FindOption(c.option) != nullptr) << c.line;
  }
  VoCommandLineParser parser("prog --help -h");
  // OptionName gives the name without its leading dashes, from either form.
  EXPECT_EQ("help", VoCommandLineParser::OptionName(parser.Command(0)));
  EXPECT_EQ("h", VoCommandLineParser::OptionName(parser.Command(1)));
}

TEST(CommandLineParserTest, KeepsTheFirst31Commands) {
  std::string line;
  for (int i = 0; i < 40; ++i)
    line += " -c" + std::to_string(i);
  VoCommandLineParser parser(line);
  ASSERT_EQ(31, parser.CommandCount());
  EXPECT_EQ("c30", parser.Command(30).Name());
}

TEST(CommandLineParserTest, CutsTheTextAt1023Characters) {
  // 1015 spaces plus the 9-character command make 1024 characters; cutting at 1023 drops the final
  // h.
  std::string line = std::string(1015, ' ') + "-abcdefgh";  // ends at 1024
  VoCommandLineParser parser(line);
  ASSERT_EQ(1, parser.CommandCount());
  EXPECT_EQ("abcdefg", parser.Command(0).Name());
}

TEST(CommandLineParserTest, ParsingAgainDropsOldCommandsAndCountsLiveObjects) {
  const int before = VoObject::LiveCount();
  {
    VoCommandLineParser parser("-a -b");
    // Only the parser raises the count, by one, although two commands were parsed. Parse replaces
    // the old commands, and the count returns to its old value when the parser leaves the scope.
    EXPECT_EQ(before + 1, VoObject::LiveCount());
    parser.Parse("-c");
    ASSERT_EQ(1, parser.CommandCount());
    EXPECT_EQ("c", parser.Command(0).Name());
    EXPECT_EQ("VoObject", parser.ClassName());
  }
  EXPECT_EQ(before, VoObject::LiveCount());
}

}  // namespace
