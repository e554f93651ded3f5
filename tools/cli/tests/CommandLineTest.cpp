/*
 * These tests run ParseOptions over one option table and compare what reached the handler, in
 * order, or the exact error text. Parse records each option as a name and value and accepts
 * everything, so a failure in the two tests built on case tables comes from the parser itself. The
 * last test passes its own handler, which refuses a value.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/CommandLine.h"

namespace Glasswing::Cli {
namespace {

// "frames" is also the start of "frames-per-push": typed in full it must win as an exact match,
// while "--fr" fits both and is ambiguous. "size" and "send" share one letter, so "--si" is enough
// to tell them apart.
const std::vector<OptionSpec> kSpecs = {
    {"help", false, 'h'},      {"quiet", false}, {"frames", true},
    {"frames-per-push", true}, {"size", true},   {"send", true},
};

using Seen = std::vector<std::pair<std::string, std::string>>;

// The options the handler saw, in order; `error` holds the parse's error.
bool Parse(const std::vector<std::string>& args, Seen& seen, std::string& error) {
  seen.clear();
  return ParseOptions(
      args, kSpecs,
      [&](const std::string& name, const std::string& value, std::string&) {
        seen.emplace_back(name, value);
        return true;
      },
      error);
}

// Only the first '=' splits name from value, so "--send=raw=0102" gives "raw=0102". An empty value
// after '=' is accepted and looks the same to the handler as a flag's.
TEST(CommandLine, ValuesAfterASpaceOrAnEqualsSignAndAbbreviations) {
  struct Case {
    std::vector<std::string> args;
    Seen want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"--size", "640x360"}, {{"size", "640x360"}}},
      {{"--size=640x360"}, {{"size", "640x360"}}},
      {{"--size="}, {{"size", ""}}},
      {{"--send=raw=0102"}, {{"send", "raw=0102"}}},
      {{"--frames", "-1"}, {{"frames", "-1"}}},  // a value may begin with '-'
      {{"--frames", "7", "--frames-per-push=2"}, {{"frames", "7"}, {"frames-per-push", "2"}}},
      {{"--qu", "--si", "8x8"}, {{"quiet", ""}, {"size", "8x8"}}},
      {{"-h", "--help"}, {{"help", ""}, {"help", ""}}},
      {{"--send", "a", "--send", "b"}, {{"send", "a"}, {"send", "b"}}},
  };
  for (const auto& c : cases) {
    Seen seen;
    std::string error;
    EXPECT_TRUE(Parse(c.args, seen, error)) << error;
    EXPECT_EQ(seen, c.want);
  }
}

// Errors quote the option as typed but without its value. A stray argument ends the parse wherever
// it stands, before or after a valid option.
TEST(CommandLine, RefusesWhatIsNoOptionOfTheTool) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--size"}, "--size needs a value"},
      {{"--quiet=yes"}, "--quiet takes no value"},
      {{"--fr", "1"}, "ambiguous option '--fr'"},
      {{"--quiet", "stray"}, "unexpected argument 'stray'"},
      {{"stray", "--quiet"}, "unexpected argument 'stray'"},
  };
  for (const auto& c : cases) {
    Seen seen;
    std::string error;
    EXPECT_FALSE(Parse(c.args, seen, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(CommandLine, TheHandlersErrorStopsTheParse) {
  std::vector<std::string> seen;
  std::string error;
  const bool ok = ParseOptions(
      {"--frames", "1", "--frames", "x", "--quiet"}, kSpecs,
      [&](const std::string& name, const std::string& value, std::string& e) {
        seen.push_back(value);
        if (value == "x") e = "bad --" + name + " '" + value + "'";
        return value != "x";
      },
      error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "bad --frames 'x'");
  // No empty third entry: "--quiet" was never handed over after the refusal.
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "x"}));
}

}  // namespace
}  // namespace Glasswing::Cli
