// The tools' command lines: long options read by getopt_long, so that every tool takes
// "--name value" and "--name=value" alike, and an unambiguous abbreviation of a name.
//
// Not thread-safe (getopt_long keeps its state in globals): one parse at a time per process.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Glasswing::Cli {

// One option a tool takes: its description for the parser.
struct OptionSpec {
  const char* name;         // without the leading "--"
  bool takesValue = false;  // "--name value" or "--name=value"; otherwise a flag
  char shortName = 0;       // e.g. 'h' for -h; 0 for none
};

// Handles one option: its full name (whatever abbreviation was typed) and its value (empty for a
// flag). Returns false, with `error` set, to stop the parse.
using OptionHandler =
    std::function<bool(const std::string& name, const std::string& value, std::string& error)>;

// Reads `args` (without the program name) in order. False with `error` set on an unknown or
// ambiguous option, an option without its value, a value given to a flag, an argument that is no
// option, or an error from `handle`.
bool ParseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                  const OptionHandler& handle, std::string& error);

}  // namespace Glasswing::Cli
