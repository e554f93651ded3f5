// The control server against the test phone (tools/phone, written from the wire description on
// its own): pairing with the code the dialog shows, a trusted reconnect, and media frames that the
// phone rebuilds with cm256 when up to P of their fragments are lost. Fixed ports: NETNS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "ServerTestSupport.h"
#include "net/MediaPacket.h"
#include "net/NetworkTransport.h"
#include "net/TrustedPeers.h"
#include "net/tests/TempHome.h"
#include "oslog/OsLog.h"
#include "phone/TestPhone.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::DialogBoard;
using Testing::ScopedDialogFactory;
using Testing::TempHome;
using Testing::WaitUntil;

// Runs one long scenario in which each stage builds on the one before: pairing, a trusted
// reconnect, lossy video, an unrecoverable frame, then audio. Video datagrams are collected from
// FragmentAndSend() first, so the test can withhold chosen ones before passing the rest to the
// server's SendVideoPacket(). Rebuilt frames land in a sink shared with the phone and are compared
// byte for byte with what was sent. Statistics taken after the lossy frames serve as the baseline
// for the unrecoverable one, so the stages cannot be reordered freely.
constexpr uint16_t kControlPort = 47100;

// Guards its frames with a mutex so that delivery and the test's reading may happen on different
// threads. Frames() returns a copy, which the caller can walk without holding the lock.
class KeepingSink : public Phone::IFrameSink {
 public:
  void OnFrame(const Phone::MediaFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
  }
  std::vector<Phone::MediaFrame> Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Phone::MediaFrame> frames_;
};

class ServerEndToEndTest : public ::testing::Test {
 protected:
  ServerEndToEndTest() {
    OsLog::SetOutput(OsLog::Output::None);
    NetworkTransport::Options options;
    options.host = HostInfo::Premiere;
    // The factory returns a null advertiser, so the server runs without one.
    options.advertiserFactory = [] { return std::unique_ptr<IServiceAdvertiser>(); };
    server_ = std::make_unique<NetworkTransport>(options);
    server_->onClientPromoted = [this] { ++promotions_; };
  }
  // Stopping in the destructor body comes before any member is destroyed. promotions_ is declared
  // after server_ and so dies first, yet the promotion callback increments it.
  ~ServerEndToEndTest() override { server_->Stop(); }

  Phone::PhoneConfig PhoneSetup() {
    Phone::PhoneConfig config;
    config.controlPort = kControlPort;
    config.name = "Test Phone";
    config.tokenFile = home_.SupportDir().parent_path() / "phone-token";
    config.sink = &sink_;
    // The phone's user reads the code off the computer's dialog.
    config.codeSource = [this]() -> std::optional<std::string> {
      // Picks the newest dialog by index: 0 when none has been shown yet, otherwise the count less
      // one, so 1 after two dialogs. If the wait yields nothing, the phone gets no code.
      const auto shown =
          board_->WaitShown(board_->ShownCount() == 0 ? 0 : board_->ShownCount() - 1);
      if (!shown) return std::nullopt;
      return shown->code;
    };
    return config;
  }

  TempHome home_;
  std::shared_ptr<DialogBoard> board_ = std::make_shared<DialogBoard>();
  ScopedDialogFactory dialogs_{board_};
  KeepingSink sink_;
  std::unique_ptr<NetworkTransport> server_;
  std::atomic<int> promotions_{0};
};

TEST_F(ServerEndToEndTest, TheTestPhonePairsReconnectsAndRebuildsFramesWithUpToPLostFragments) {
  server_->StartListening(kControlPort);
  ASSERT_TRUE(WaitUntil([&] { return server_->IsListening(); }));

  Phone::TestPhone phone(PhoneSetup());
  ASSERT_TRUE(phone.StartMedia());
  Phone::PairResult paired = phone.Connect();
  ASSERT_EQ(paired.outcome, Phone::PairOutcome::Paired) << Phone::PairOutcomeName(paired.outcome);
  ASSERT_TRUE(WaitUntil([&] { return server_->PeerKnown(); }));
  // The lookup uses the same host as the server's options, since peers are looked up by phone and
  // host together.
  const auto stored = FindTrustedPeer(phone.Id(), HostInfo::Premiere);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->token, paired.token);
  EXPECT_EQ(stored->name, "Test Phone");
  EXPECT_TRUE(phone.Control().WaitFor(0x35, 5s).has_value()) << "transmit state after promotion";

  // A trusted reconnect: no dialog, no code.
  phone.Disconnect();
  const size_t dialogs = board_->ShownCount();
  const Phone::PairResult trusted = phone.Connect();
  ASSERT_EQ(trusted.outcome, Phone::PairOutcome::Trusted)
      << Phone::PairOutcomeName(trusted.outcome);
  EXPECT_EQ(board_->ShownCount(), dialogs);
  // The pairing made the first promotion and the reconnect makes the second. PeerKnown() alone
  // could still reflect the earlier connection.
  ASSERT_TRUE(WaitUntil([&] { return server_->PeerKnown() && promotions_.load() == 2; }));

  // Frames of different sizes with parity P = 3; frame k loses k % 4 of its data fragments (never
  // more than P), chosen at random, before they reach the server's sender.
  constexpr uint8_t kParity = 3;
  constexpr int kFrames = 24;
  // A fixed seed repeats the same contents and losses on each run with the same standard library.
  std::mt19937 random(11);
  std::vector<std::vector<uint8_t>> sent;
  uint32_t sequence = 0;
  int dropped = 0;
  for (int k = 0; k < kFrames; ++k) {
    // Sizes run from 3000 bytes at k = 0 to 25931 at k = 23, so the number of fragments varies.
    std::vector<uint8_t> frame(3000 + 997 * static_cast<size_t>(k));
    for (auto& b : frame) b = static_cast<uint8_t>(random());
    std::vector<std::vector<uint8_t>> datagrams;
    ASSERT_TRUE(FragmentAndSend(
        PacketType::Video, k % 8 == 0, kParity, static_cast<uint16_t>(k), sequence,
        static_cast<uint32_t>(k * 33333), frame.data(), frame.size(),
        server_->udpFragmentPayload.load(),
        [&](const uint8_t* d, size_t n) { datagrams.emplace_back(d, d + n); }, true));
    // Parity datagrams come last, so indexes below this count are data. With 10 datagrams and P =
    // 3, losses are drawn from 0 to 6, which lets the rebuilt count be compared with dropped.
    const size_t dataFragments = datagrams.size() - kParity;
    std::vector<size_t> order(dataFragments);
    for (size_t i = 0; i < dataFragments; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    const std::set<size_t> lose(order.begin(),
                                order.begin() + std::min<size_t>(k % 4, dataFragments));
    dropped += static_cast<int>(lose.size());
    for (size_t i = 0; i < datagrams.size(); ++i) {
      if (lose.count(i)) continue;
      ASSERT_TRUE(server_->SendVideoPacket(datagrams[i].data(), datagrams[i].size()));
    }
    // After this push sent.size() is k + 1, the delivery count awaited below, and a frame's index
    // equals its frame number, which the content check relies on.
    sent.push_back(std::move(frame));
    // Loopback delivers at once; let the phone keep up rather than overrun its socket buffer.
    ASSERT_TRUE(phone.Media()->WaitUntil(
        [&](const Phone::MediaStats& v, const Phone::MediaStats&) {
          return v.FramesDelivered() >= sent.size();
        },
        5s));
  }
  // Without a single loss the recovery checks below would prove nothing.
  ASSERT_GT(dropped, 0);

  const Phone::MediaStats video = phone.Media()->VideoStats();
  EXPECT_EQ(video.FramesDelivered(), static_cast<uint64_t>(kFrames));
  EXPECT_EQ(video.framesLost, 0u);
  EXPECT_EQ(video.fragmentsRebuilt, static_cast<uint64_t>(dropped));
  // Frames with k % 4 == 0 lose nothing: 24 - 24 / 4 leaves 18 that needed rebuilding.
  EXPECT_EQ(video.framesRecovered, static_cast<uint64_t>(kFrames - kFrames / 4))
      << "every frame with a loss";
  EXPECT_EQ(video.decodeFailures, 0u);
  const std::vector<Phone::MediaFrame> frames = sink_.Frames();
  ASSERT_EQ(frames.size(), sent.size());
  for (const Phone::MediaFrame& f : frames) {
    // Stops before an unexpected frame number could index past the end of sent.
    ASSERT_LT(f.frameNumber, sent.size());
    EXPECT_EQ(f.data, sent[f.frameNumber]) << "frame " << f.frameNumber;
    EXPECT_EQ(f.keyframe, f.frameNumber % 8 == 0);
  }

  // One fragment more than the parity can cover: the frame cannot be rebuilt.
  std::vector<uint8_t> frame(8000, 0x5A);
  std::vector<std::vector<uint8_t>> datagrams;
  ASSERT_TRUE(FragmentAndSend(
      PacketType::Video, false, kParity, kFrames, sequence, 0, frame.data(), frame.size(),
      server_->udpFragmentPayload.load(),
      [&](const uint8_t* d, size_t n) { datagrams.emplace_back(d, d + n); }, true));
  // Starting at 4 withholds datagrams 0 to 3, four losses against a parity of 3.
  for (size_t i = kParity + 1; i < datagrams.size(); ++i) {
    ASSERT_TRUE(server_->SendVideoPacket(datagrams[i].data(), datagrams[i].size()));
  }
  ASSERT_TRUE(phone.Media()->WaitUntil(
      [&](const Phone::MediaStats& v, const Phone::MediaStats&) {
        // This frame is never delivered, so arrival is measured in fragments above the earlier
        // snapshot. If it made 9 datagrams, 5 more must have been counted.
        return v.dataFragments + v.parityFragments >=
               video.dataFragments + video.parityFragments + datagrams.size() - kParity - 1;
      },
      5s));
  // Flushing follows the wait so that the surviving fragments are already counted when the
  // incomplete frame is given up as lost.
  phone.Media()->Flush();
  EXPECT_EQ(phone.Media()->VideoStats().framesLost, 1u);
  EXPECT_EQ(phone.Media()->VideoStats().FramesDelivered(), static_cast<uint64_t>(kFrames));

  // Audio goes to the audio port as its own stream.
  std::vector<uint8_t> block(8 + 2 * 4 * 64, 0);
  block[0] = 0x80;  // 48000 Hz little-endian: 0x0000BB80
  block[1] = 0xBB;
  block[4] = 2;   // channels
  block[5] = 32;  // bits per sample
  uint32_t audioSequence = 0;
  // With no parity, each datagram goes straight to the server. The inner ASSERT_TRUE leaves just
  // the lambda on failure, so the test still fails but carries on to the wait below.
  ASSERT_TRUE(FragmentAndSend(
      PacketType::Audio, false, 0, 0, audioSequence, 0, block.data(), block.size(),
      server_->udpFragmentPayload.load(),
      [&](const uint8_t* d, size_t n) { ASSERT_TRUE(server_->SendAudioPacket(d, n)); }, false));
  // The predicate receives video statistics first and audio second, so this counts audio alone.
  EXPECT_TRUE(phone.Media()->WaitUntil(
      [](const Phone::MediaStats&, const Phone::MediaStats& a) { return a.FramesDelivered() == 1; },
      5s));
}

}  // namespace
}  // namespace Glasswing
