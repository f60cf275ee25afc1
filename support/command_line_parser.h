// Splits a command line into commands: "-name arg arg ... -other ...".
// Words outside commands (the program path among them) are ignored. The
// parser owns its commands; it is not shared between threads.
#ifndef SUPPORT_COMMAND_LINE_PARSER_H_
#define SUPPORT_COMMAND_LINE_PARSER_H_

#include <memory>
#include <string>
#include <vector>

#include "support/vo_object.h"

class VoCommand {
 public:
  static constexpr int kMaxArguments = 7;

  explicit VoCommand(std::string name) : name_(std::move(name)) {}
  virtual ~VoCommand() = default;

  const std::string& Name() const { return name_; }
  int ArgumentCount() const { return static_cast<int>(arguments_.size()); }
  const std::string& Argument(int index) const {
    return arguments_[static_cast<size_t>(index)];
  }
  // False (and nothing kept) once kMaxArguments are held.
  bool AddArgument(std::string argument);

 private:
  std::string name_;
  std::vector<std::string> arguments_;
};

class VoCommandLineParser : public VoObject {
 public:
  static constexpr int kMaxCommands = 31;
  // Longer command lines are cut to this many characters before parsing.
  static constexpr size_t kMaxText = 1023;

  explicit VoCommandLineParser(const std::string& command_line);

  // Parses a new text; commands held before are dropped.
  void Parse(const std::string& command_line);

  int CommandCount() const { return static_cast<int>(commands_.size()); }
  const VoCommand& Command(int index) const {
    return *commands_[static_cast<size_t>(index)];
  }
  // The first command whose name equals `name` ignoring ASCII case, or null.
  const VoCommand* Find(const std::string& name) const;
  // Find, also accepting the name written with two dashes ("--name" is
  // read as the command "-name"), the way most programs take options.
  const VoCommand* FindOption(const std::string& name) const;
  // The lookup the installer makes to tell an update from an installation.
  const VoCommand* FindUpdate() const { return FindOption("update"); }

  // A command's name without the second dash of the two-dash form.
  static std::string OptionName(const VoCommand& command);

 private:
  std::vector<std::unique_ptr<VoCommand>> commands_;
};

#endif  // SUPPORT_COMMAND_LINE_PARSER_H_
