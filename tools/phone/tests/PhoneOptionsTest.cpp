// The command line of glasswing-phone: parsing, and the program run against a fake computer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "FakeComputer.h"
#include "phone/PhoneOptions.h"
#include "phone/SelfTestResults.h"

namespace Glasswing::Phone {
namespace {

using namespace Testing;
namespace fs = std::filesystem;

// Tests the phone program's command line at two levels: ParsePhoneOptions and ParseCommand are
// called directly, then the built program runs as a child process against a FakeComputer. For the
// second level, Run starts a thread that accepts one connection and plays a script on it, while
// RunProgram builds a shell command, collects its output and returns its exit status. Most scripts
// begin with AcceptCode, the computer's half of pairing, and then exchange raw bytes in a fixed
// order. The runs of one test share a temporary directory, so a token saved by the first run is
// there for the second.
TEST(PhoneOptions, ParsesTheCommandLine) {
  std::string error;
  const auto o = ParsePhoneOptions(
      {"--port",       "47110",  "--code",       "012345",     "--id",   "P-1",  "--name",  "Kim",
       "--token-file", "/tmp/t", "--video-port", "0",          "--loss", "0.25", "--seed",  "9",
       "--duration",   "1.5",    "--send",       "codec=h264", "--send", "play", "--pings", "2",
       "--reports",    "--quiet"},
      error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->config.controlPort, 47110);
  EXPECT_EQ(o->code, "012345");
  EXPECT_EQ(o->config.id, "P-1");
  EXPECT_EQ(o->config.name, "Kim");
  EXPECT_EQ(o->config.tokenFile, "/tmp/t");
  EXPECT_EQ(o->config.media.videoPort, 0);
  // The audio port was not given, so this is its default; setting --video-port alone must not
  // disturb it.
  EXPECT_EQ(o->config.media.audioPort, 47102);
  EXPECT_DOUBLE_EQ(o->config.media.lossRate, 0.25);
  EXPECT_EQ(o->config.media.lossSeed, 9u);
  EXPECT_DOUBLE_EQ(o->durationSeconds, 1.5);
  EXPECT_EQ(o->pings, 2);
  EXPECT_TRUE(o->reports);
  EXPECT_TRUE(o->quiet);
  ASSERT_EQ(o->commands.size(), 2u);
  // Each --send is turned into its message while parsing, and the list keeps the order of the
  // command line.
  EXPECT_EQ(o->commands[0], (Bytes{0x05, 1}));
  EXPECT_EQ(o->commands[1], (Bytes{0x20}));
  // None of these three was given: decoding and five clock pings are the defaults, and the summary
  // has to be asked for.
  EXPECT_TRUE(o->decode);
  EXPECT_EQ(o->clockPings, 5);
  EXPECT_FALSE(o->summary);

  const auto d = ParsePhoneOptions(
      {"--no-decode", "--clock-pings", "0", "--summary", "--computer-epoch-log", "/tmp/h.log"},
      error);
  ASSERT_TRUE(d) << error;
  EXPECT_FALSE(d->decode);
  EXPECT_EQ(d->clockPings, 0);
  EXPECT_TRUE(d->summary);
  EXPECT_EQ(d->epochLog, "/tmp/h.log");

  const auto t = ParsePhoneOptions(
      {"--transport", "play,step-,wait=2", "--transport-gap", "0.5", "--screen-sync", "3"}, error);
  ASSERT_TRUE(t) << error;
  ASSERT_EQ(t->transport.size(), 3u);
  EXPECT_EQ(t->transport[1].command, Transport::StepBack);
  EXPECT_DOUBLE_EQ(t->transport[1].seconds, 0.5) << "the gap applies, wherever it is given";
  // A wait brings its own length, so the 0.5 s gap must not overwrite it.
  EXPECT_DOUBLE_EQ(t->transport[2].seconds, 2);
  EXPECT_DOUBLE_EQ(t->transportGapSeconds, 0.5);
  EXPECT_EQ(t->screenSyncs, 3);

  // Only the first equals sign separates option from value, so --send=gop=2 yields the value
  // gop=2, which becomes 0x04 with the number 2.
  const auto e = ParsePhoneOptions({"--port=47120", "--loss=0.5", "--send=gop=2"}, error);
  ASSERT_TRUE(e) << error;
  EXPECT_EQ(e->config.controlPort, 47120);
  EXPECT_DOUBLE_EQ(e->config.media.lossRate, 0.5);
  ASSERT_EQ(e->commands.size(), 1u);
  EXPECT_EQ(e->commands[0], (Bytes{0x04, 2}));
}

TEST(PhoneOptions, RejectsBadValues) {
  // The cases go past both ends of a range (port 0 and 70000, loss -0.1 and 1.5), combine any two
  // of the three sources of a code, leave out a value that is needed, or give one to a plain flag
  // as in --quiet=yes. Port 0 is refused for --port although --video-port takes it.
  const std::vector<std::vector<std::string>> bad = {
      {"--port"},
      {"--port", "0"},
      {"--port", "70000"},
      {"--code", "12345"},
      {"--code", "abcdef"},
      {"--loss", "1.5"},
      {"--loss", "-0.1"},
      {"--id", "two words"},
      {"--send", "codec=vp9"},
      {"--send", "gop=x"},
      {"--send", "raw=abc"},
      {"--send", "jump"},
      {"--code", "123456", "--code-stdin"},
      {"--code", "123456", "--code-from-window", "panel.txt"},
      {"--code-stdin", "--code-from-window", "panel.txt"},
      {"--code-from-window="},
      {"--bogus"},
      {"--clock-pings", "x"},
      {"--clock-pings", "1001"},
      {"--loss=2"},
      {"--host", "localhost"},
      {"--quiet=yes"},
      {"--selftest", ""},
      {"--selftest", "P 3\t"},
      {"--selftest"},
      {"--transport", "play,jump"},
      {"--transport", ""},
      {"--transport-gap", "0"},
      {"--screen-sync", "-1"},
  };
  for (const auto& args : bad) {
    // A fresh string for each case, so that a message left by an earlier one cannot satisfy the
    // check that this one explains itself.
    std::string error;
    EXPECT_FALSE(ParsePhoneOptions(args, error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

TEST(PhoneOptions, SelfTestsAreListedInOrderWithAllExpanded) {
  std::string error;
  const auto o = ParsePhoneOptions(
      {"--selftest", "P3", "--selftest=all", "--computer-log", "/tmp/host.log"}, error);
  ASSERT_TRUE(o) << error;
  std::vector<std::string> want{"P3"};
  // "all" is expanded where it stands and not merged with what came before: an id asked for by
  // name that is also in the known list is run twice.
  want.insert(want.end(), KnownSelfTestIds().begin(), KnownSelfTestIds().end());
  EXPECT_EQ(o->selfTests, want);
  EXPECT_EQ(o->computerLog, "/tmp/host.log");
}

TEST(PhoneOptions, SendSpecsBuildTheirMessages) {
  struct Case {
    const char* spec;
    Bytes want;
  };
  // Numbers wider than a byte go low byte first: maxres=720 is 0x02d0 and is sent as d0 02. Texts
  // are preceded by their length, so a snapshot without a text ends in 0 and one with "ab" ends in
  // 2, 'a', 'b'. In the measure message the 11 counts what follows it: the byte 3 and five
  // two-byte numbers.
  const Case cases[] = {
      {"idr", {0x01}},
      {"update", {0x46}},
      {"step-5", {0x24}},
      {"shuttle-right", {0x29}},
      {"codec=hevc", {0x05, 0}},
      {"gop=3", {0x04, 3}},
      {"maxres=720", {0x07, 0xd0, 0x02}},
      {"mode=auto", {0x08, 3, 70}},
      {"mode=quality:90", {0x08, 1, 90}},
      {"engine=x", {0x13, 1, 'x'}},
      {"snapshot=1080,1,1,3", {0x18, 0x38, 0x04, 1, 1, 3, 0}},
      {"snapshot=0,0,0,0,ab", {0x18, 0, 0, 0, 0, 0, 2, 'a', 'b'}},
      {"marker=hi", {0x40, 2, 'h', 'i'}},
      {"measure=1080,6000,80,10,2", {0x42, 11, 3, 0x38, 0x04, 0x70, 0x17, 80, 0, 10, 0, 2, 0}},
      {"raw=00ff", {0x00, 0xff}},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ParseCommand(c.spec, error), c.want) << c.spec << " " << error;
  }
}

// The program itself, as a child process, against the fake computer.
class PhoneProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal. A directory per test keeps a token saved by one test from turning up
    // in another.
    char tmpl[] = "/tmp/gw-phone-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program with `args` (and `input` on standard input) while `script` plays the computer.
  // `media` are the media options (none by default).
  int Run(const std::string& args, const std::function<void(FakeLink&)>& script,
          std::string& output, const std::string& input = "",
          const std::string& media = "--no-media") {
    // The computer needs its own thread because RunProgram blocks until the child has ended, and
    // the child waits for the computer's answers.
    std::thread computer([&] {
      auto link = computer_.Accept();
      if (link) script(*link);
    });
    const int status = RunProgram(computer_.Port(), args, output, input, media);
    // The script may refer to variables of the calling test and reports failures of its own, so it
    // has to finish before Run returns.
    computer.join();
    return status;
  }

  // The program's exit status, with its standard output and error in `output`.
  int RunProgram(uint16_t port, const std::string& args, std::string& output,
                 const std::string& input = "", const std::string& media = "--no-media") const {
    // The input is used as a printf format inside single quotes, so it must not hold a quote or a
    // stray percent sign. Without input the program reads /dev/null, never the terminal of whoever
    // runs the tests. In the piped form the shell returns the status of the last command, which is
    // the program and not printf. The test's own arguments come last, after the fixed options.
    const std::string command = (input.empty() ? "" : "printf '" + input + "' | ") +
                                std::string(GW_PHONE_BINARY) + " --port " + std::to_string(port) +
                                " --token-file " + (dir_ / "token").string() + " --id CLI-PHONE " +
                                media + " --duration 5 " + args +
                                (input.empty() ? " </dev/null" : "") + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    char buf[512];
    while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
    const int status = p != nullptr ? ::pclose(p) : -1;
    // If popen failed, the status is -1, which does not count as a normal exit; the result is then
    // -1, which no test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // One listener lasts for the whole test, and each Run accepts one connection from it, so a
  // second Run reaches the same computer at the same port.
  FakeComputer computer_;
  fs::path dir_;
};

// Must stay 64 characters long, since AcceptCode announces it with a fixed length byte of 64.
const std::string kCliToken = "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f";

// The computer's side of code pairing; false (having refused) when the phone sends another code.
bool AcceptCode(FakeLink& link, const std::string& expectCode) {
  const auto hello = link.ReadClientHello();
  // EXPECT and an explicit return, because the ASSERT macros return without a value and cannot be
  // used in a function that returns bool.
  EXPECT_TRUE(hello);
  if (!hello) return false;
  EXPECT_EQ(hello->id, "CLI-PHONE");
  EXPECT_TRUE(link.Send({0x31}));
  // One opcode byte and the six digits of the code make 7.
  const auto code = link.Read(7);
  EXPECT_TRUE(code);
  Bytes want{0x32};
  want.insert(want.end(), expectCode.begin(), expectCode.end());
  if (!code || *code != want) {
    link.Send({0x34});
    return false;
  }
  Bytes accepted{0x33, 64};
  accepted.insert(accepted.end(), kCliToken.begin(), kCliToken.end());
  return link.Send(accepted);
}

// The program must be started with --send codec=h264, or the read of 05 01 below finds no command.
// After a refused code nothing more is sent.
void PairThenHangUp(FakeLink& link, const std::string& expectCode) {
  if (!AcceptCode(link, expectCode)) return;
  // Then what a promoted phone hears, one command back, and the end.
  ASSERT_TRUE(link.Send({0x35, 0x01, 0x3A, 3, 'T', 'w', 'o'}));
  EXPECT_EQ(link.Read(2), (Bytes{0x05, 0x01}));
  // Closing the sending side is what the program reports as the end of the control connection; it
  // then exits before its 5 s are over.
  link.ShutdownWrite();
}

// The first run pairs by code and leaves a token file; the second gives no code and can only get
// in by proving that it holds that token.
TEST_F(PhoneProgramTest, PairsWithACodeThenReconnectsTrusted) {
  std::string out;
  EXPECT_EQ(
      Run(
          "--code 424242 --send codec=h264", [](FakeLink& l) { PairThenHangUp(l, "424242"); }, out),
      0)
      << out;
  EXPECT_NE(out.find("pairing: paired"), std::string::npos) << out;
  EXPECT_NE(out.find("<- kTransmitState 1"), std::string::npos) << out;
  EXPECT_NE(out.find("<- ClientReplaced \"Two\""), std::string::npos) << out;
  EXPECT_NE(out.find("control connection ended"), std::string::npos) << out;
  EXPECT_EQ(out.find(kCliToken), std::string::npos) << "the token is never printed";
  ASSERT_TRUE(fs::exists(dir_ / "token"));

  std::string again;
  EXPECT_EQ(Run(
                "",
                [](FakeLink& l) {
                  const auto hello = l.ReadClientHello();
                  ASSERT_TRUE(hello);
                  ASSERT_EQ(hello->proof.size(), 57u);
                  // The computer has to prove itself too: it answers with an HMAC, made with the
                  // shared token, over this label followed by the phone's own proof. The answer
                  // has the same opcode 0x33 as a fresh pairing, but a length of 0x20, for the 32
                  // bytes of the MAC, in place of 64 for a token.
                  const std::string label = "glasswing-hello-ack1";
                  Bytes msg(label.begin(), label.end());
                  msg.insert(msg.end(), hello->proof.begin(), hello->proof.end());
                  Bytes answer{0x33, 0x20};
                  const Bytes mac = FakeHmac(kCliToken, msg);
                  answer.insert(answer.end(), mac.begin(), mac.end());
                  l.Send(answer);
                  l.ShutdownWrite();
                },
                again),
            0)
      << again;
  EXPECT_NE(again.find("pairing: trusted"), std::string::npos) << again;
}

// The phone's settings go out the moment it is in, as the app sends them: the computer encodes
// with its defaults until they come. Its clock pings, which a computer may never answer, follow.
TEST_F(PhoneProgramTest, SettingsGoOutBeforeTheClockPings) {
  std::string out;
  EXPECT_EQ(Run(
                "--code 424242 --send codec=h264",
                [](FakeLink& l) {
                  if (!AcceptCode(l, "424242")) return;
                  ASSERT_TRUE(l.Send({0x35, 0x01}));
                  EXPECT_EQ(l.Read(2), (Bytes{0x05, 0x01}));  // kSetCodec H.264
                  const auto ping = l.Read(11);
                  ASSERT_TRUE(ping);
                  // The 9 counts the byte 1 and eight more after it, so the whole message is 2 + 9
                  // = 11 bytes.
                  EXPECT_EQ(Bytes(ping->begin(), ping->begin() + 3), (Bytes{0x42, 9, 1}));
                  l.ShutdownWrite();  // no pong
                },
                out, "", "--video-port 0 --audio-port 0 --bind 127.0.0.1"),
            0)
      << out;
  // A missing pong is reported but is no failure: the exit status above is still 0.
  EXPECT_NE(out.find("clock: no pong placed the computer's media clock"), std::string::npos) << out;
}

// The computer plays the plug-in: it reads the markers and logs their results, as the plug-in
// does, into a log that already holds an older run's line.
TEST_F(PhoneProgramTest, PrintsEachSelfTestsResultFromTheComputersLog) {
  const std::string log = (dir_ / "host.log").string();
  {
    std::ofstream old(log);
    old << "[com.glasswing.plugin:transmit] info: [FIXTEST NH.1] FAIL — an earlier run\n";
  }
  auto script = [&](FakeLink& l) {
    if (!AcceptCode(l, "424242")) return;
    ASSERT_TRUE(l.Send({0x35, 0x01}));
    // The text is the marker's payload behind 0x40 and a length byte; "SELFTEST NH.1" has 13
    // characters. The two markers must come in the order of the --selftest options.
    const std::string nh = "SELFTEST NH.1";
    const std::string p0 = "SELFTEST P0.2";
    Bytes want{0x40, static_cast<uint8_t>(nh.size())};
    want.insert(want.end(), nh.begin(), nh.end());
    EXPECT_EQ(l.Read(want.size()), want);
    want = {0x40, static_cast<uint8_t>(p0.size())};
    want.insert(want.end(), p0.begin(), p0.end());
    EXPECT_EQ(l.Read(want.size()), want);
    // Opened for appending, so that the earlier run's line stays in front and the program has to
    // skip it.
    std::ofstream out(log, std::ios::app);
    out << "[com.glasswing.plugin:transmit] info: [FIXTEST NH.1] PASS — round-trip ok\n"
        << "[com.glasswing.plugin:transmit] info: [FIXTEST P0.2] FAIL — unknown self-test id "
           "'P0.2'\n";
    // Closing flushes the lines to the file while the program is still there to read them; after
    // that the link is held open until the phone hangs up.
    out.close();
    l.WaitEof(10s);
  };
  std::string out;
  // Status 5 because one of the two self-tests failed. The old FAIL line for NH.1 must not be
  // taken for its result, which the PASS check below confirms.
  EXPECT_EQ(Run("--code 424242 --clock-pings 0 --duration 0.1 --selftest NH.1 --selftest P0.2 "
                "--computer-log " +
                    log,
                script, out),
            5)
      << out;
  EXPECT_NE(out.find("selftest NH.1: PASS — round-trip ok\n"), std::string::npos) << out;
  EXPECT_NE(out.find("selftest P0.2: FAIL — unknown self-test id 'P0.2'\n"), std::string::npos)
      << out;
}

TEST_F(PhoneProgramTest, ReadsTheCodeFromStandardInput) {
  std::string out;
  // The doubled backslash leaves \n for the shell's printf, which turns it into the newline after
  // the code.
  EXPECT_EQ(Run(
                "--code-stdin --send codec=h264", [](FakeLink& l) { PairThenHangUp(l, "135790"); },
                out, "135790\\n"),
            0)
      << out;
  EXPECT_NE(out.find("pairing: paired"), std::string::npos) << out;
}

TEST_F(PhoneProgramTest, WrongCodeExitsWithStatus3) {
  std::string out;
  // The script expects 999999, so AcceptCode answers 111111 with 0x34, and the program must turn
  // that refusal into status 3.
  EXPECT_EQ(Run(
                "--code 111111", [](FakeLink& l) { PairThenHangUp(l, "999999"); }, out),
            3)
      << out;
  EXPECT_NE(out.find("pairing: refused"), std::string::npos) << out;
  // A refused pairing must not leave a token behind, since a later run without a code would try to
  // use it.
  EXPECT_FALSE(fs::exists(dir_ / "token"));
}

TEST_F(PhoneProgramTest, NothingListeningIsAConnectionRefusedNamingTheAddress) {
  // A port bound a moment ago and let go: nothing listens on it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname tells which
  // it was.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  ::close(fd);
  const uint16_t port = ntohs(sa.sin_port);

  std::string out;
  // RunProgram is called directly because Run would wait in Accept for a phone that never connects
  // to the fake computer.
  EXPECT_EQ(RunProgram(port, "", out), 3) << out;
  EXPECT_NE(out.find("glasswing-phone: cannot connect to 127.0.0.1:" + std::to_string(port) +
                     ": connection refused"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("pairing:"), std::string::npos) << out;
}

// A host behind the fake computer that plays a 30 fps sequence on the phone's transport commands:
// the play/pause toggle starts and stops it (a frame every 10 ms while it plays) and a step moves
// one frame, but only the first time: the second step is not followed.
class FakePlayer {
 public:
  explicit FakePlayer(FakeLink& link) : link_(link) {}

  void Run() {
    if (!AcceptCode(link_, "424242")) return;
    Send({0x35, 0x01});
    Send({0x06, 0x40, 0x01, 0xF0, 0x00, 30, 0, 0, 0, 0, 0});  // 320x240 at 30 fps
    // The phone needs one position before its first command, or there would be nothing to compare
    // the first window with.
    SendFrame();
    std::thread clock([this] {
      while (!done_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (playing_.load()) {
          frame_.fetch_add(1);
          SendFrame();
        }
      }
    });
    int steps = 0;
    // The loop ends when the phone closes the connection or sends nothing for 10 s.
    while (auto command = link_.Read(1, std::chrono::seconds(10))) {
      if ((*command)[0] == 0x20) playing_.store(!playing_.load());
      // The counter is only reached for 0x21, so it counts steps and no other commands. The first
      // step also stops playback, as a host would; later ones change nothing and send no frame.
      if ((*command)[0] == 0x21 && ++steps == 1) {
        playing_.store(false);
        frame_.fetch_add(1);
        SendFrame();
      }
    }
    // The clock thread uses this object, so it is told to stop and joined before Run returns.
    done_.store(true);
    clock.join();
  }

 private:
  void Send(const Bytes& bytes) {
    // The clock thread and the command loop both send; the lock keeps their messages from mixing
    // on the link.
    std::lock_guard<std::mutex> lock(sendMutex_);
    link_.Send(bytes);
  }
  void SendFrame() {
    // Seconds and frames at 30 fps: frame 45 is sent as second 1, frame 15. Minutes and hours stay
    // 0.
    const int f = frame_.load();
    Send(
        {0x45, 9, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(f / 30), static_cast<uint8_t>(f % 30), 0});
  }

  FakeLink& link_;
  std::mutex sendMutex_;
  std::atomic<bool> playing_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> frame_{10};
};

TEST_F(PhoneProgramTest, TransportListTellsWhichCommandsTheHostFollowed) {
  std::string out;
  // Play and pause are the same toggle 0x20, so the player follows both, then the first step but
  // not the second: 3 of 4, which gives status 6. The transport lines are printed in spite of
  // --quiet.
  EXPECT_EQ(Run(
                "--code 424242 --quiet --duration 0.1 --transport play,pause,step,step "
                "--transport-gap 0.6",
                [](FakeLink& l) { FakePlayer(l).Run(); }, out),
            6)
      << out;
  EXPECT_NE(out.find("transport: before 0.6 s: standing still at 00:00:00:10 (frame 10)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("transport: play: playing forward"), std::string::npos) << out;
  // Each later search starts from the position found before it, so the lines must also come in the
  // order of the commands.
  const size_t pause = out.find("transport: pause: ");
  ASSERT_NE(pause, std::string::npos) << out;
  EXPECT_NE(out.find("(followed)", pause), std::string::npos) << out;
  // The first step lands one frame on from where the pause left the playhead; the second does not.
  const size_t step = out.find("transport: step: standing still at ", pause);
  ASSERT_NE(step, std::string::npos) << out;
  EXPECT_NE(out.find("(followed)", step), std::string::npos) << out;
  EXPECT_NE(out.find("transport: step: no new frame (NOT followed: expected standing still at "
                     "frame ",
                     step),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("transport: the host followed 3 of 4 commands"), std::string::npos) << out;
}

}  // namespace
}  // namespace Glasswing::Phone
