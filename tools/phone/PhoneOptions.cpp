/*
 * Turns the argument list into a filled PhoneOptions, or into an error text. Each option goes
 * through one handler that checks its value and stores it; --send values pass through
 * ParseCommand, which encodes them at once, so a bad message is reported before any connection is
 * made. Checks and defaults that depend on several options wait until the whole line has been
 * read, which lets options come in any order. The small parsers at the top write their result only
 * on success, so a default already in the target survives a failure.
 */
#include "phone/PhoneOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "cli/CommandLine.h"
#include "phone/SelfTestResults.h"

namespace Glasswing::Phone {
namespace {

bool ParseUnsigned(const std::string& s, unsigned long max, unsigned long& out) {
  // strtoul accepts a sign and would turn "-1" into the largest unsigned long without reporting an
  // error, so signs are refused first.
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(s.c_str(), &end, 10);
  // Three separate failures: errno catches a number too large for unsigned long, `*end` catches
  // trailing text as in "12x", and the last test applies the caller's limit, which keeps the
  // callers' narrowing casts lossless.
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

bool ParseDouble(const std::string& s, double minV, double maxV, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The range test is written as a negation so that NaN fails: strtod reads "nan", and every
  // comparison with it is false. An infinity fails against the finite bounds.
  if (*end != '\0' || !(v >= minV && v <= maxV)) return false;
  out = v;
  return true;
}

// Empty parts are kept, so "a,,b" gives three. An empty string gives no parts at all, so callers
// must check the count before indexing.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  // getline doesn't report an empty part after a final separator. Adding it makes "auto:" two
  // parts, so the missing quality is rejected instead of silently becoming the default.
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

// Two characters make one byte, so "420a" becomes 0x42, 0x0a. An odd length is refused because the
// last digit would have no partner.
std::optional<Bytes> FromHex(const std::string& hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned long v = 0;
    char* end = nullptr;
    const std::string byte = hex.substr(i, 2);
    v = std::strtoul(byte.c_str(), &end, 16);
    if (*end != '\0') return std::nullopt;
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

struct TransportName {
  const char* name;
  Transport op;
};
// The names that ParseCommand accepts without a value. They are compared whole, so "step+" and
// "step+5" can't be confused and the order of the rows doesn't matter.
constexpr TransportName kTransportNames[] = {
    {"play", Transport::PlayPause},
    {"step+", Transport::StepForward},
    {"step-", Transport::StepBack},
    {"step+5", Transport::StepForwardFive},
    {"step-5", Transport::StepBackFive},
    {"start", Transport::GotoStart},
    {"end", Transport::GotoEnd},
    {"shuttle-left", Transport::ShuttleLeft},
    {"shuttle-stop", Transport::ShuttleStop},
    {"shuttle-right", Transport::ShuttleRight},
};

}  // namespace

// Nothing ties this text to the option table, to the handler or to ParseCommand; a new option or
// message has to be added in each place by hand.
std::string PhoneUsage() {
  return "usage: glasswing-phone [options]\n"
         "  --host ADDR          computer's IPv4 address (127.0.0.1)\n"
         "  --port N             control port (47100)\n"
         "  --id TEXT            the phone's id (default: saved with the token, else a new UUID)\n"
         "  --name TEXT          the phone's name\n"
         "  --token-file PATH    where the session token is kept\n"
         "  --forget             drop the saved token before connecting\n"
         "  --code DIGITS        the six-digit pairing code\n"
         "  --code-stdin         read the code from standard input when challenged\n"
         "  --code-from-window FILE\n"
         "                       read the code off the computer's pairing panel: FILE is the\n"
         "                       panel's window snapshot text (GW_WINDOW_SNAPSHOTS=DIR for the\n"
         "                       host writes DIR/Tidescope.txt); waits up to two minutes for it\n"
         "  --bind ADDR          address the media ports bind (127.0.0.1)\n"
         "  --video-port N       video port (47101)\n"
         "  --audio-port N       audio port (47102)\n"
         "  --no-media           do not receive media\n"
         "  --loss RATE          simulated datagram loss, 0..1\n"
         "  --seed N             seed of the simulated loss\n"
         "  --duration S         seconds to stay connected after pairing (10; 0 = until closed)\n"
         "  --stats-interval S   print statistics every S seconds\n"
         "  --reports            send a receiver report every second\n"
         "  --status             a status line every second (frames, bitrate); rewritten in\n"
         "                       place on a terminal\n"
         "  --pings N            send N latency pings after pairing\n"
         "  --quiet              do not print each control message\n"
         "  --no-decode          do not decode the video (libavcodec H.264/HEVC)\n"
         "  --clock-pings N      pings that place the computer's media clock for the\n"
         "                       push-to-arrival latency (5; 0 = no latency)\n"
         "  --summary            end with a short account of the run\n"
         "  --computer-epoch-log FILE\n"
         "                       when no pong places the computer's clock, take it from the\n"
         "                       plug-in's log with GW_SCREEN_BENCH=1 (same machine only)\n"
         "  --screen-sync N      send N screen-sync probes after pairing (answered by a\n"
         "                       plug-in with GW_SCREEN_BENCH=1)\n"
         "  --transport LIST     after pairing, send these transport commands one by one and\n"
         "                       tell from the timecodes whether the host followed each\n"
         "                       (exit status 6 when one was not followed):\n"
         "      play | pause | step | step+ | step- | step+5 | step-5 | start | end\n"
         "      shuttle-left | shuttle-stop | shuttle-right | wait=S   (e.g. play,pause,step)\n"
         "  --transport-gap S    seconds each command is watched (1)\n"
         "  --send SPEC          send a message after pairing (repeatable):\n"
         "      idr | update | play | step+ | step- | step+5 | step-5 | start | end\n"
         "      shuttle-left | shuttle-stop | shuttle-right\n"
         "      codec=h264|hevc | gop=0..3 | maxres=N | mode=bitrate|quality|vbr|auto[:Q]\n"
         "      engine=ID | snapshot=RES,CODEC,GOP,RATE[,ENGINE] | marker=TEXT\n"
         "      measure=EDGE,FPSx100,MS,SAMPLES,SPREAD | raw=HEX\n"
         "  --selftest ID        ask the plug-in to run a self-test after pairing (repeatable;\n"
         "                       \"all\" for every one): P0.1 P0.3 P0.4 P2.1 NH.1 TC.1 P6.1\n"
         "                       VPN.1 P3 P1.1\n"
         "  --computer-log FILE  the plug-in's log on this machine: print each self-test's\n"
         "                       result line from it (exit status 5 when one failed)\n"
         "Every value may also be given as --name=value.\n";
}

// Splits at the first '=', so a marker text may itself contain more of them. A branch returns only
// when its value is good; an unknown key or a bad value falls through to the shared error at the
// end.
std::optional<Bytes> ParseCommand(const std::string& spec, std::string& error) {
  const size_t eq = spec.find('=');
  const std::string key = spec.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : spec.substr(eq + 1);
  unsigned long n = 0;

  // Words and key=value forms are kept apart: "idr=1" and a bare "codec" both end in the error.
  if (eq == std::string::npos) {
    if (key == "idr") return BuildRequestIdr();
    if (key == "update") return BuildUpdateRequest();
    for (const auto& t : kTransportNames) {
      if (key == t.name) return BuildTransport(t.op);
    }
  } else if (key == "codec") {
    if (value == "h264") return BuildSetCodec(1);
    if (value == "hevc") return BuildSetCodec(0);
  } else if (key == "gop") {
    if (ParseUnsigned(value, 255, n)) return BuildSetGopMode(static_cast<uint8_t>(n));
  } else if (key == "maxres") {
    if (ParseUnsigned(value, 65535, n)) return BuildSetMaxResolution(static_cast<uint16_t>(n));
  } else if (key == "mode") {
    const auto parts = Split(value, ':');
    // The quality used when none is given: "auto" sends mode 3 with 70, "auto:80" sends mode 3
    // with 80.
    unsigned long q = 70;
    // The emptiness test guards "mode=", which splits into no parts. With one part the `||` stops
    // before `parts[1]` is touched.
    if (!parts.empty() && (parts.size() == 1 || ParseUnsigned(parts[1], 255, q)) &&
        parts.size() <= 2) {
      const std::string& m = parts[0];
      const int mode = m == "bitrate"   ? 0
                       : m == "quality" ? 1
                       : m == "vbr"     ? 2
                       : m == "auto"    ? 3
                                        : -1;
      if (mode >= 0)
        return BuildSetEncoderMode(static_cast<uint8_t>(mode), static_cast<uint8_t>(q));
    }
  } else if (key == "engine") {
    if (auto m = BuildSetEncoderEngine(value)) return m;
  } else if (key == "snapshot") {
    const auto parts = Split(value, ',');
    unsigned long res = 0, codec = 0, gop = 0, rate = 0;
    // The count is tested first, which keeps the indexing in bounds. "1080,0,1,2" gives limit
    // 1080, codec 0, GOP mode 1, rate mode 2 and an empty engine; a fifth part is the engine. An
    // engine containing a comma makes six parts and is refused.
    if ((parts.size() == 4 || parts.size() == 5) && ParseUnsigned(parts[0], 65535, res) &&
        ParseUnsigned(parts[1], 255, codec) && ParseUnsigned(parts[2], 255, gop) &&
        ParseUnsigned(parts[3], 255, rate)) {
      SettingsSnapshot s{static_cast<uint16_t>(res), static_cast<uint8_t>(codec),
                         static_cast<uint8_t>(gop), static_cast<uint8_t>(rate),
                         parts.size() == 5 ? parts[4] : std::string()};
      if (auto m = BuildAppSettingsSnapshot(s)) return m;
    }
  } else if (key == "marker") {
    if (auto m = BuildTestMarker(value)) return m;
  } else if (key == "measure") {
    const auto parts = Split(value, ',');
    unsigned long v[5] = {};
    bool ok = parts.size() == 5;
    // `ok` is part of the loop condition, so a wrong number of parts never enters the loop and the
    // first bad number ends it. The second value is frames per second times 100: 59.94 is given as
    // 5994.
    for (size_t i = 0; ok && i < 5; ++i) ok = ParseUnsigned(parts[i], 65535, v[i]);
    if (ok) {
      return BuildLatencyMeasurement(static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]),
                                     static_cast<uint16_t>(v[2]), static_cast<uint16_t>(v[3]),
                                     static_cast<uint16_t>(v[4]));
    }
  } else if (key == "raw") {
    // The bytes are sent as given, with no opcode or payload check, unlike a message made by
    // BuildMessage.
    if (auto m = FromHex(value)) return m;
  }
  error = "bad --send value: " + spec;
  return std::nullopt;
}

// Works in two stages: the handler below stores each option as it is met, then the code after the
// ParseOptions call settles what depends on more than one option.
std::optional<PhoneOptions> ParsePhoneOptions(const std::vector<std::string>& args,
                                              std::string& error) {
  PhoneOptions o;
  bool tokenFileGiven = false;
  // The flag is true for the options whose value the handler reads. A name listed here without a
  // branch in the handler would be accepted and do nothing, since the handler ends by returning
  // true.
  static const std::vector<Cli::OptionSpec> kSpecs = {
      {"help", false, 'h'},
      {"host", true},
      {"port", true},
      {"video-port", true},
      {"audio-port", true},
      {"id", true},
      {"name", true},
      {"token-file", true},
      {"forget", false},
      {"code", true},
      {"code-stdin", false},
      {"code-from-window", true},
      {"bind", true},
      {"no-media", false},
      {"loss", true},
      {"seed", true},
      {"duration", true},
      {"stats-interval", true},
      {"reports", false},
      {"status", false},
      {"pings", true},
      {"quiet", false},
      {"no-decode", false},
      {"summary", false},
      {"computer-epoch-log", true},
      {"clock-pings", true},
      {"send", true},
      {"selftest", true},
      {"computer-log", true},
      {"screen-sync", true},
      {"transport", true},
      {"transport-gap", true},
  };
  // Kept as text until all options are read, because the steps need the gap and --transport-gap
  // may come after --transport.
  std::optional<std::string> transportList;
  // Returns false with `problem` set when a value is refused. It captures by reference, so it
  // fills `o` directly.
  auto handle = [&](const std::string& name, const std::string& v, std::string& problem) {
    const std::string a = "--" + name;
    unsigned long n = 0;
    if (name == "help") {
      o.help = true;
    } else if (name == "host") {
      in_addr address{};
      // inet_pton takes only numeric dotted addresses and looks nothing up, so a name such as
      // "localhost" is refused here.
      if (inet_pton(AF_INET, v.c_str(), &address) != 1) {
        problem = "--host takes a dotted IPv4 address: " + v;
        return false;
      }
      o.config.host = v;
    } else if (name == "port" || name == "video-port" || name == "audio-port") {
      // Zero is refused only for the control port, which the phone has to connect to; the media
      // ports may be given as 0.
      if (!ParseUnsigned(v, 65535, n) || (name == "port" && n == 0)) {
        problem = "bad " + a + ": " + v;
        return false;
      }
      (name == "port"         ? o.config.controlPort
       : name == "video-port" ? o.config.media.videoPort
                              : o.config.media.audioPort) = static_cast<uint16_t>(n);
    } else if (name == "id") {
      o.config.id = v;
      if (!IsValidPhoneId(o.config.id)) {
        problem = "bad --id (1-64 printable characters without blanks)";
        return false;
      }
    } else if (name == "name") {
      o.config.name = v;
      if (o.config.name.size() > kMaxHelloName) {
        problem = "--name is longer than 128 bytes";
        return false;
      }
    } else if (name == "token-file") {
      o.config.tokenFile = v;
      tokenFileGiven = true;
    } else if (name == "forget") {
      o.forget = true;
    } else if (name == "code") {
      // The builder serves as the check and its bytes are dropped; the digits themselves are what
      // is stored.
      if (!BuildPairingCode(v)) {
        problem = "--code must be six digits";
        return false;
      }
      o.code = v;
    } else if (name == "code-stdin") {
      o.codeFromStdin = true;
    } else if (name == "code-from-window") {
      if (v.empty()) {
        problem = "--code-from-window needs a file";
        return false;
      }
      o.codeWindowFile = v;
    } else if (name == "bind") {
      o.config.media.bindAddress = v;
    } else if (name == "no-media") {
      o.media = false;
    } else if (name == "loss") {
      if (!ParseDouble(v, 0.0, 1.0, o.config.media.lossRate)) {
        problem = "--loss must be between 0 and 1";
        return false;
      }
    } else if (name == "seed") {
      // The limit is the largest unsigned long, so only the overflow check in ParseUnsigned bounds
      // the seed.
      if (!ParseUnsigned(v, ~0ul, n)) {
        problem = "bad --seed";
        return false;
      }
      o.config.media.lossSeed = n;
    } else if (name == "duration" || name == "stats-interval") {
      double d = 0;
      // Parsed into a local first because one branch serves two options. Zero is valid for both
      // and has its own meaning: stay until closed, or no periodic statistics.
      if (!ParseDouble(v, 0.0, 1e6, d)) {
        problem = "bad " + a + ": " + v;
        return false;
      }
      (name == "duration" ? o.durationSeconds : o.statsIntervalSeconds) = d;
    } else if (name == "reports") {
      o.reports = true;
    } else if (name == "status") {
      o.status = true;
    } else if (name == "pings") {
      if (!ParseUnsigned(v, 10000, n)) {
        problem = "bad --pings";
        return false;
      }
      o.pings = static_cast<int>(n);
    } else if (name == "quiet") {
      o.quiet = true;
    } else if (name == "no-decode") {
      o.decode = false;
    } else if (name == "summary") {
      o.summary = true;
    } else if (name == "computer-epoch-log") {
      o.epochLog = v;
    } else if (name == "clock-pings") {
      if (!ParseUnsigned(v, 1000, n)) {
        problem = "bad --clock-pings";
        return false;
      }
      o.clockPings = static_cast<int>(n);
    } else if (name == "selftest") {
      // One value can expand to several ids, "all" being the case for every test. Each is tried as
      // a marker before it is queued, and repeated options append in order.
      for (const std::string& id : ExpandSelfTestIds(v)) {
        if (!BuildSelfTestMarker(id)) {
          problem = "bad --selftest id: " + v;
          return false;
        }
        o.selfTests.push_back(id);
      }
    } else if (name == "computer-log") {
      o.computerLog = v;
    } else if (name == "screen-sync") {
      if (!ParseUnsigned(v, 10000, n)) {
        problem = "bad --screen-sync";
        return false;
      }
      o.screenSyncs = static_cast<int>(n);
    } else if (name == "transport") {
      transportList = v;
    } else if (name == "transport-gap") {
      if (!ParseDouble(v, 0.1, 60.0, o.transportGapSeconds)) {
        problem = "--transport-gap takes 0.1 to 60 seconds";
        return false;
      }
    } else if (name == "send") {
      // ParseCommand writes its own message into `problem`. The encoded bytes are queued in the
      // order of the options.
      auto m = ParseCommand(v, problem);
      if (!m) return false;
      o.commands.push_back(std::move(*m));
    }
    return true;
  };
  if (!Cli::ParseOptions(args, kSpecs, handle, error)) return std::nullopt;
  // Counts how many code sources were given: none is fine, two or more is an error. Doing it here
  // catches the clash whatever the order of the options.
  if ((o.code ? 1 : 0) + (o.codeFromStdin ? 1 : 0) + (o.codeWindowFile.empty() ? 0 : 1) > 1) {
    error = "--code, --code-stdin and --code-from-window exclude each other";
    return std::nullopt;
  }
  if (transportList) {
    auto steps = ParseTransportScript(*transportList, o.transportGapSeconds, error);
    if (!steps) return std::nullopt;
    o.transport = std::move(*steps);
  }
  // A flag rather than a test for an empty path, so an explicit --token-file value stands whatever
  // it is.
  if (!tokenFileGiven) {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
      // The port is part of the name, so computers reached through different ports keep separate
      // tokens: --port 5000 gives token-5000. This has to come after parsing, when the port is
      // final. Without a usable HOME the config's own value stays.
      o.config.tokenFile = std::filesystem::path(home) / ".config" / "glasswing-phone" /
                           ("token-" + std::to_string(o.config.controlPort));
    }
  }
  return o;
}

}  // namespace Glasswing::Phone
