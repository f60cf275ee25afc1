#include "platform/command_line.h"

#include "platform/windows/windows_api.h"

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// The quoting that CommandLineToArgvW and the C runtime undo: quotes
// around an argument with white space or quotes; a quote inside is
// preceded by a backslash, and the backslashes right before a quote (the
// inner ones and the closing one) are doubled.
std::string Quote(const std::string& argument) {
  if (!argument.empty() &&
      argument.find_first_of(" \t\n\v\"") == std::string::npos)
    return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty())
      text += ' ';
    text += Quote(argument);
  }
  return text;
}

std::string ProcessCommandLine() {
  // Windows hands a program its command line as one text already.
  return Narrow(GetCommandLineW());
}

}  // namespace platform
