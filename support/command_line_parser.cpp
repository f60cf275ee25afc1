/*
 * Splits a command line in a single left-to-right pass. A word starting with '-' opens a command
 * named by the rest of that word, and the words after it become its arguments until the next word
 * starting with '-'. Scanner holds only a reference to the text and a position into it. Find and
 * FindOption search the commands in parsing order with ASCII case folding.
 */
#include "support/command_line_parser.h"

#include <cctype>

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

class Scanner {
 public:
  explicit Scanner(const std::string& text) : text_(text) {}

  // Peek reads text_[pos_] without checking, so every caller tests AtEnd first.
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  void Advance() { ++pos_; }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(Peek()))
      ++pos_;
  }

  // A quoted token runs to the closing quote (consumed) or the end; a bare
  // one to the next white space, with quotes inside taken literally.
  std::string Token() {
    std::string token;
    if (!AtEnd() && Peek() == '"') {
      ++pos_;
      while (!AtEnd() && Peek() != '"')
        token += text_[pos_++];
      if (!AtEnd())
        ++pos_;
      return token;
    }
    while (!AtEnd() && !IsSpace(Peek()))
      token += text_[pos_++];
    return token;
  }

 private:
  // Only a reference: Parse creates both the text copy and the Scanner as locals, so the text
  // outlives the scan.
  const std::string& text_;
  size_t pos_ = 0;
};

// tolower gets unsigned char values because a negative char passed to it is undefined behaviour.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

bool VoCommand::AddArgument(std::string argument) {
  if (ArgumentCount() >= kMaxArguments)
    return false;
  arguments_.push_back(std::move(argument));
  return true;
}

VoCommandLineParser::VoCommandLineParser(const std::string& command_line) {
  Parse(command_line);
}

void VoCommandLineParser::Parse(const std::string& command_line) {
  // Cutting the text first bounds the work; a quoted argument that crosses the cut ends there as
  // if its quote had closed.
  const std::string text = command_line.substr(0, kMaxText);
  commands_.clear();
  Scanner scan(text);
  scan.SkipSpace();
  // Once 31 commands are held, the rest of the text is ignored.
  while (!scan.AtEnd() && CommandCount() < kMaxCommands) {
    if (scan.Peek() == '-') {
      scan.Advance();
      // White space right after '-' gives an empty name.
      auto command = std::make_unique<VoCommand>(
          scan.AtEnd() || IsSpace(scan.Peek()) ? std::string() : scan.Token());
      scan.SkipSpace();
      // Arguments stop at the next word starting with '-' or at 7; in the second case the words
      // left over are dropped as loose words by the else branch.
      while (!scan.AtEnd() && scan.Peek() != '-' &&
             command->ArgumentCount() < VoCommand::kMaxArguments) {
        command->AddArgument(scan.Token());
        scan.SkipSpace();
      }
      commands_.push_back(std::move(command));
    } else {
      // A loose word, such as the program path, is consumed and dropped.
      scan.Token();
    }
    scan.SkipSpace();
  }
}

const VoCommand* VoCommandLineParser::Find(const std::string& name) const {
  for (const auto& command : commands_) {
    if (EqualsIgnoringCase(command->Name(), name))
      return command.get();
  }
  return nullptr;
}

const VoCommand* VoCommandLineParser::FindOption(
    const std::string& name) const {
  for (const auto& command : commands_) {
    if (EqualsIgnoringCase(OptionName(*command), name))
      return command.get();
  }
  return nullptr;
}

std::string VoCommandLineParser::OptionName(const VoCommand& command) {
  const std::string& name = command.Name();
  // Only a name longer than one character loses its dash, so the name "-" from a bare "--" stays
  // "-".
  return name.size() > 1 && name[0] == '-' ? name.substr(1) : name;
}
