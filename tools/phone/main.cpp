// glasswing-phone: plays the phone against a computer running the plug-in (or anything that
// speaks its wire contract). Pairs, prints the control messages it receives, sends the requested
// commands, receives media, decodes the video and prints frame statistics.
//
// Push-to-arrival latency: once paired, the phone sends its settings and then, alongside the
// stream, a few latency pings; each pong tells the computer's media-clock time (microseconds since
// the plug-in's epoch) at which the ping came in and the pong went out, which on one machine (one
// CLOCK_MONOTONIC for both programs) brackets the plug-in's epoch on this program's steady clock
// (ComputerClock.h). A frame's push
// time is then that epoch plus its pts, and its latency is the arrival of its last datagram minus
// that. A computer whose hub does not answer pings is placed instead from its log (with
// --computer-epoch-log and latency diagnostics on; ComputerClock.h), read when the statistics are
// printed. The per-datagram sendTime trailer (the computer's steady clock when the datagram was
// built) gives the send-to-arrival part on its own.
//
// Self-tests (--selftest): one test marker each after pairing; with --computer-log the phone waits
// (at most 30 s) until the plug-in has logged a result line for each and prints them.
//
// Transport commands (--transport): once paired, the phone watches the stream for a moment, then
// sends each command of the list and watches the timecodes of the frames that follow (the host's
// playhead) to tell whether the host did what the command says (TransportScript.h).
//
// Exit status: 0 paired or trusted, 2 bad usage, 3 no connection or pairing failed, 4 media ports
// not bound, 5 a self-test failed or left no result in the computer's log, 6 the host did not
// follow a transport command.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/StderrFilter.h"
#include "phone/ComputerMessages.h"
#include "phone/ControlOpcodes.h"
#include "phone/DecodingSink.h"
#include "phone/PanelCode.h"
#include "phone/PhoneOptions.h"
#include "phone/PhoneSummary.h"
#include "phone/SelfTestResults.h"
#include "phone/TestPhone.h"
#include "phone/TransportScript.h"

using namespace Glasswing::Phone;

namespace {

std::atomic<bool> gInterrupted{false};
std::mutex gOutput;
bool gStatusInPlace = false;  // a status line stands on the terminal without its newline

void OnSignal(int) { gInterrupted.store(true); }

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutput);
  if (gStatusInPlace) std::fputs("\n", stdout);
  gStatusInPlace = false;
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// On a terminal the status line is rewritten in place; otherwise each one is a line of its own.
void PrintStatus(const std::string& line) {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  std::lock_guard<std::mutex> lock(gOutput);
  if (terminal) {
    std::fprintf(stdout, "\rstatus: %s\033[K", line.c_str());
    gStatusInPlace = true;
  } else {
    std::fprintf(stdout, "status: %s\n", line.c_str());
  }
  std::fflush(stdout);
}

// Without a pong, the computer's clock from its diagnostics log, if one was named.
void PlaceFromLog(DecodingSink* decoder, const std::string& log) {
  if (decoder == nullptr || log.empty() || decoder->ComputerEpoch()) return;
  if (const auto epoch = EpochFromDiagnosticsLog(log)) decoder->SetComputerEpoch(*epoch);
}

void PrintStats(TestPhone& phone, const DecodingSink* decoder) {
  if (phone.Media() == nullptr) return;
  std::string text = FormatStats("video", phone.Media()->VideoStats()) +
                     FormatStats("audio", phone.Media()->AudioStats());
  if (decoder != nullptr)
    text += FormatDecodeStats(decoder->Stats()) +
            FormatLatency(decoder->Latency(), decoder->ComputerEpoch());
  Print(text);
}

// Sleeps up to `seconds`; false when interrupted or the control connection ended first.
bool Watch(TestPhone& phone, double seconds) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  while (std::chrono::steady_clock::now() < end) {
    if (gInterrupted.load() || !phone.Control().IsConnected()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs the transport list; false when a command was not followed or the connection ended before
// the list did (an interruption by the user is no failure).
bool RunTransport(TestPhone& phone, const PlayheadWatch& watch, const PhoneOptions& o) {
  const TransportRun run = RunTransportScript(
      o.transport, o.transportGapSeconds, watch,
      [&](Transport command) {
        if (phone.Send(BuildTransport(command))) return true;
        Print("transport: send failed\n");
        return false;
      },
      [&](double seconds) { return Watch(phone, seconds); },
      [](const StepReport& r) {
        Print("transport: " + DescribeStep(r.step, r.view, r.verdict) + "\n");
      });
  if (!run.complete) return gInterrupted.load();
  Print("transport: the host followed " + std::to_string(run.followed) + " of " +
        std::to_string(run.judged) + " commands\n");
  return run.AllFollowed();
}

std::optional<std::string> ReadCodeFromStdin() {
  {
    std::lock_guard<std::mutex> lock(gOutput);
    std::fputs("pairing code: ", stderr);
    std::fflush(stderr);
  }
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Sends the asked-for self-tests and, with the computer's log, prints their results; true when
// every one passed (or none was asked for, or there is no log to tell).
bool RunSelfTests(TestPhone& phone, const PhoneOptions& o) {
  if (o.selfTests.empty()) return true;
  const uint64_t logStart = o.computerLog.empty() ? 0 : LogSizeNow(o.computerLog);
  for (const std::string& id : o.selfTests) {
    if (!phone.Send(*BuildSelfTestMarker(id))) Print("send failed\n");
  }
  if (o.computerLog.empty()) {
    Print("selftest: " + std::to_string(o.selfTests.size()) +
          " markers sent; the results are in the plug-in's log\n");
    return true;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  std::vector<std::optional<SelfTestResult>> results;
  for (;;) {
    results = MatchSelfTestResults(o.selfTests, ReadSelfTestResults(o.computerLog, logStart));
    const bool all =
        std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
    if (all || gInterrupted.load() || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  bool passed = true;
  for (size_t i = 0; i < results.size(); ++i) {
    Print(FormatSelfTestResult(o.selfTests[i], results[i]) + "\n");
    passed = passed && results[i] && results[i]->passed;
  }
  return passed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto parsed = ParsePhoneOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!parsed) {
    std::fprintf(stderr, "glasswing-phone: %s\n%s", error.c_str(), PhoneUsage().c_str());
    return 2;
  }
  PhoneOptions o = std::move(*parsed);
  if (o.help) {
    std::fputs(PhoneUsage().c_str(), stdout);
    return 0;
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (o.forget && !o.config.tokenFile.empty()) TokenStore(o.config.tokenFile).Forget();
  if (o.code) {
    const std::string code = *o.code;
    o.config.codeSource = [code] { return std::optional<std::string>(code); };
  } else if (o.codeFromStdin) {
    o.config.codeSource = ReadCodeFromStdin;
  } else if (!o.codeWindowFile.empty()) {
    // A person reads the panel; two minutes is how long the computer waits for the code.
    o.config.codeSource = CodeFromPanelFile(o.codeWindowFile, std::chrono::minutes(2));
  }
  const bool quiet = o.quiet;
  PlayheadWatch playhead;
  o.config.onMessage = [quiet, &playhead](const ControlMessage& m) {
    playhead.Note(m);
    if (quiet || m.opcode == FromComputer::kHeartbeat) return;
    Print("<- " + DescribeMessage(m) + "\n");
  };

  // Declared before the phone: the phone's media receiver calls it until the phone stops.
  std::unique_ptr<DecodingSink> decoder;
  if (o.media && o.decode) {
    VideoDecoder::SetLibraryLogQuiet(true);
    decoder = std::make_unique<DecodingSink>();
    o.config.sink = decoder.get();
  }
  TestPhone phone(o.config);
  bool mediaStarted = true;
  if (o.media) {
    // cm256cc writes a line to standard error each time the receiver builds its parity tables.
    Glasswing::Cli::StderrFilter parityLine({"gf256_ctx::gf256_init_: initialized"});
    mediaStarted = phone.StartMedia();
  }
  if (!mediaStarted) {
    std::fprintf(stderr, "glasswing-phone: cannot bind the media ports %u/%u on %s\n",
                 o.config.media.videoPort, o.config.media.audioPort,
                 o.config.media.bindAddress.c_str());
    return 4;
  }
  if (phone.Media() != nullptr) {
    Print("media: video :" + std::to_string(phone.Media()->VideoPort()) +
          ", audio :" + std::to_string(phone.Media()->AudioPort()) + "\n");
  }

  Print("connecting to " + o.config.host + ":" + std::to_string(o.config.controlPort) + " as " +
        phone.Id() + " (" + (phone.Token().empty() ? "no token" : "with a saved token") + ")\n");
  const PairResult r = phone.Connect();
  if (r.connectError != 0) {
    std::string reason = std::strerror(r.connectError);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    std::fprintf(stderr, "glasswing-phone: cannot connect to %s:%u: %s\n", o.config.host.c_str(),
                 o.config.controlPort, reason.c_str());
    phone.Stop();
    return 3;
  }
  Print(std::string("pairing: ") + PairOutcomeName(r.outcome) +
        (r.challenged ? " (after a code challenge)" : "") + "\n");
  if (r.outcome != PairOutcome::Paired && r.outcome != PairOutcome::Trusted) {
    phone.Stop();
    return 3;
  }
  if (r.outcome == PairOutcome::Paired && !o.config.tokenFile.empty()) {
    Print("token saved to " + o.config.tokenFile.string() + "\n");
  }

  // The settings go at once, as the app sends them on connecting: the computer encodes with its
  // defaults until they come. The clock pings and the asked-for pings run alongside the stream.
  for (const auto& command : o.commands) {
    if (!phone.Send(command)) Print("send failed\n");
  }
  const bool selfTestsPassed = RunSelfTests(phone, o);
  std::thread latency([&o, &phone, &decoder] {
    // Only the media statistics use the computer's clock.
    if (o.clockPings > 0 && phone.Media() != nullptr) {
      const auto epoch = phone.MeasureComputerClock(o.clockPings, std::chrono::seconds(1));
      if (epoch && decoder) decoder->SetComputerEpoch(*epoch);
      Print(epoch ? "clock: the computer's media clock placed within " +
                        std::to_string(epoch->uncertaintyMicros) + " us by " +
                        std::to_string(epoch->samples) + " pings\n"
                  : std::string(
                        o.epochLog.empty()
                            ? "clock: no pong placed the computer's media clock; push-to-arrival "
                              "unknown\n"
                            : "clock: no pong; the computer's media clock comes from its log\n"));
    }
    for (int i = 0; i < o.pings; ++i) {
      const auto rtt = phone.Ping(std::chrono::seconds(2));
      Print(rtt ? "ping: " + std::to_string(*rtt) + " us\n" : std::string("ping: no answer\n"));
    }
    for (int i = 0; i < o.screenSyncs; ++i) {
      // On one machine both sides read one steady clock: the times give each way on its own.
      const auto s = phone.ScreenSync(std::chrono::seconds(2));
      if (!s) {
        Print("screen-sync: no answer (the plug-in answers with GW_SCREEN_BENCH=1)\n");
        break;
      }
      Print("screen-sync: phone to computer " +
            std::to_string(static_cast<int64_t>(s->computerReceivedMicros) - s->sentMicros) +
            " us, in the computer " +
            std::to_string(s->computerSentMicros - s->computerReceivedMicros) +
            " us, computer to phone " +
            std::to_string(s->receivedMicros - static_cast<int64_t>(s->computerSentMicros)) +
            " us\n");
    }
  });
  std::atomic<bool> transportFollowed{true};
  std::atomic<bool> transportDone{o.transport.empty()};
  std::thread transport([&] {
    if (o.transport.empty()) return;
    transportFollowed.store(RunTransport(phone, playhead, o));
    transportDone.store(true);
  });

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto nextStats = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(o.statsIntervalSeconds));
  auto nextReport = start + std::chrono::seconds(1);
  auto nextStatus = start + std::chrono::seconds(1);
  auto statusSince = start;
  MediaStats statusBefore;
  while (!gInterrupted.load()) {
    const auto now = Clock::now();
    // A transport list runs to its end, however short the duration.
    if (o.durationSeconds > 0 && now - start >= std::chrono::duration<double>(o.durationSeconds) &&
        transportDone.load())
      break;
    if (phone.Control().WaitClosed(std::chrono::milliseconds(100))) {
      Print(std::string("control connection ended: ") + CloseReasonName(phone.Control().Reason()) +
            "\n");
      break;
    }
    if (o.statsIntervalSeconds > 0 && Clock::now() >= nextStats) {
      PlaceFromLog(decoder.get(), o.epochLog);
      PrintStats(phone, decoder.get());
      nextStats += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(o.statsIntervalSeconds));
    }
    if (o.reports && Clock::now() >= nextReport) {
      phone.SendReceiverReport(1000);
      nextReport += std::chrono::seconds(1);
    }
    if (o.status && phone.Media() != nullptr && Clock::now() >= nextStatus) {
      const auto at = Clock::now();
      const MediaStats video = phone.Media()->VideoStats();
      PrintStatus(FormatStatusLine(video, statusBefore,
                                   std::chrono::duration<double>(at - statusSince).count()));
      statusBefore = video;
      statusSince = at;
      while (nextStatus <= at) nextStatus += std::chrono::seconds(1);
    }
  }
  latency.join();
  transport.join();
  const uint64_t heartbeats = phone.Control().HeartbeatCount();
  const size_t messages = phone.Control().History().size();
  phone.Stop();
  if (decoder) decoder->Stop();
  PlaceFromLog(decoder.get(), o.epochLog);
  Print("control: " + std::to_string(messages) + " messages, " + std::to_string(heartbeats) +
        " heartbeats\n");
  PrintStats(phone, decoder.get());
  if (o.summary && phone.Media() != nullptr) {
    PhoneSummaryInput in;
    in.video = phone.Media()->VideoStats();
    in.audio = phone.Media()->AudioStats();
    if (decoder) {
      in.decode = decoder->Stats();
      in.latency = decoder->Latency();
      in.epoch = decoder->ComputerEpoch();
    }
    in.lossRate = o.config.media.lossRate;
    Print("summary:\n" + FormatSummary(in));
  }
  if (!selfTestsPassed) return 5;
  return transportFollowed.load() ? 0 : 6;
}
