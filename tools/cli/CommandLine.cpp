#include "cli/CommandLine.h"

#include <getopt.h>

#include <cstring>

namespace Glasswing::Cli {
namespace {

// getopt_long's answer for options[i], when that option has no short name.
constexpr int kLongOnlyBase = 256;

// What was typed for an option, without a value given after '='.
std::string TypedName(const char* arg) {
  const char* eq = std::strchr(arg, '=');
  return eq == nullptr ? std::string(arg) : std::string(arg, eq);
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                  const OptionHandler& handle, std::string& error) {
  // getopt_long wants a mutable, null-terminated argv with a program name in front.
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.emplace_back("program");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<option> longOptions;
  // '+': stop at the first argument that is no option instead of moving it to the end;
  // ':': report a missing value apart from an unknown option.
  std::string shortOptions = "+:";
  for (size_t i = 0; i < options.size(); ++i) {
    const OptionSpec& s = options[i];
    const int val = s.shortName != 0 ? s.shortName : kLongOnlyBase + static_cast<int>(i);
    longOptions.push_back({s.name, s.takesValue ? required_argument : no_argument, nullptr, val});
    if (s.shortName != 0) {
      shortOptions += s.shortName;
      if (s.takesValue) shortOptions += ':';
    }
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  const int argc = static_cast<int>(storage.size());
  optind = 0;  // a full reset: every parse starts afresh
  opterr = 0;  // the errors are ours to word
  for (;;) {
    int index = -1;
    const int c = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), &index);
    if (c == -1) break;
    const char* typed = argv[optind - 1];
    if (c == ':') {
      error = TypedName(typed) + " needs a value";
      return false;
    }
    if (c == '?') {
      const std::string name = TypedName(typed);
      if (optopt != 0 && std::strncmp(typed, "--", 2) == 0) {
        error = name + " takes no value";
      } else {
        size_t matches = 0;
        for (const auto& s : options) {
          if (name.size() > 2 && std::strncmp(s.name, name.c_str() + 2, name.size() - 2) == 0)
            ++matches;
        }
        error = (matches > 1 ? "ambiguous option '" : "unknown option '") + name + "'";
      }
      return false;
    }
    if (index < 0) {  // a short option: find its description
      for (size_t i = 0; i < options.size(); ++i) {
        if (options[i].shortName == c) index = static_cast<int>(i);
      }
      if (index < 0) {
        error = "unknown option '" + std::string(typed) + "'";
        return false;
      }
    }
    const OptionSpec& matched = options[static_cast<size_t>(index)];
    const std::string value = matched.takesValue && optarg != nullptr ? optarg : "";
    if (!handle(matched.name, value, error)) return false;
  }
  if (optind < argc) {
    error = "unexpected argument '" + storage[static_cast<size_t>(optind)] + "'";
    return false;
  }
  return true;
}

}  // namespace Glasswing::Cli
