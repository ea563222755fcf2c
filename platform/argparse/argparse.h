// A small command-line parser: flags, repeatable options with one value per
// occurrence, and the standard help and version arguments.
//
// The help has one layout:
//
//   Usage: <program> [--help] [--version] [<flag>]... [<list> VAR]...
//   <empty line>
//   Optional arguments:
//     -h, --help<pad>shows help message and exits
//     -v, --version<pad>prints version information and exits
//     <flag><pad><help>
//     <list> VAR<pad><help> [may be repeated]
//   <empty line>
//   <epilog, verbatim>
//
// Usage lists the options in the order they were added. Each option line is
// indented by two blanks and padded with blanks so that the help texts start
// in one column, two blanks after the longest option text. Nothing follows the
// epilog; without an epilog the help ends with the last option line's line
// break.
//
// Arguments: "--name" for a flag; "--name value" or "--name=value" for a list
// option, where an occurrence followed by nothing or by an argument that
// starts with "-" adds nothing; "-h"/"--help" and "-v"/"--version" print the
// help or "<version>\n" and end parsing. Anything else is an error
// "Unknown argument: <text>"; a value given to a flag is an error
// "Flag <name> takes no value".
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace platform {

class ArgParser {
 public:
  ArgParser(std::string program, std::string version);

  void add_flag(std::string name, std::string help);
  void add_list(std::string name, std::string help);
  // The epilog is made only when the help is, so a run that prints no help
  // does not pay for it.
  void set_epilog(std::function<std::string()> make_epilog);

  // The help text of the layout above.
  std::string help() const;

  enum class Outcome { run, help_printed, version_printed, error };
  // Parses argv[1..argc). Help and version are printed to `out`; after an
  // error, error() holds the message.
  Outcome parse(int argc, const char* const* argv, std::ostream& out);

  bool flag(const std::string& name) const;
  const std::vector<std::string>& list(const std::string& name) const;
  const std::string& error() const { return error_; }

 private:
  struct Option {
    std::string name;
    std::string help;
    bool is_list;
  };
  std::string program_;
  std::string version_;
  std::function<std::string()> make_epilog_;
  std::vector<Option> options_;
  std::map<std::string, bool> flags_;
  std::map<std::string, std::vector<std::string>> lists_;
  std::string error_;
};

}  // namespace platform
