// The command line of glasswing-phone, parsed into a PhoneConfig and a list of messages to send.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "phone/PhoneMessages.h"
#include "phone/TestPhone.h"
#include "phone/TransportScript.h"

namespace Glasswing::Phone {

struct PhoneOptions {
  PhoneConfig config;               // codeSource is left to the program
  std::optional<std::string> code;  // --code
  bool codeFromStdin = false;       // --code-stdin: read the code when challenged
  std::string codeWindowFile;       // --code-from-window FILE: read it off the pairing panel
  bool forget = false;              // --forget: drop the saved token first
  bool media = true;                // --no-media turns the UDP receiver off
  double durationSeconds = 10;      // --duration: how long to stay after pairing (0: until closed)
  double statsIntervalSeconds = 0;  // --stats-interval: periodic statistics (0: only at the end)
  bool reports = false;             // --reports: a receiver report every second
  bool status = false;              // --status: a status line every second
  int pings = 0;                    // --pings N: latency pings after pairing
  bool quiet = false;               // --quiet: do not print each control message
  bool decode = true;               // --no-decode: do not decode the video
  int clockPings = 5;               // --clock-pings N: pings that place the computer's clock
  bool summary = false;             // --summary: end with the short account (PhoneSummary.h)
  std::string epochLog;             // --computer-epoch-log FILE: place the clock from a log
  std::vector<Bytes> commands;      // --send SPEC, in order
  std::vector<std::string> selfTests;    // --selftest ID ("all" expanded), in order
  std::string computerLog;               // --computer-log FILE: where the self-tests' results are
  int screenSyncs = 0;                   // --screen-sync N: screen-sync probes after pairing
  std::vector<TransportStep> transport;  // --transport LIST (watched --transport-gap S each)
  double transportGapSeconds = 1;
  bool help = false;
};

// `args` without the program name. nullopt with `error` set on a bad option.
std::optional<PhoneOptions> ParsePhoneOptions(const std::vector<std::string>& args,
                                              std::string& error);

// One --send SPEC (see PhoneUsage) as the message bytes.
std::optional<Bytes> ParseCommand(const std::string& spec, std::string& error);

std::string PhoneUsage();

}  // namespace Glasswing::Phone
