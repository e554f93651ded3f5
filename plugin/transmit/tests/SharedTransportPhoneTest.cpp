// The hub over the real control server, with the test phone on the other end (in a network
// namespace of its own: the hub listens on the fixed port 47100 and sends to 47101/47102).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/IPairingDialog.h"
#include "net/MediaPacket.h"
#include "oslog/OsLog.h"
#include "phone/ComputerMessages.h"
#include "phone/ControlOpcodes.h"
#include "phone/TestPhone.h"
#include "transmit/NetworkControlServer.h"
#include "transmit/SharedTransport.h"
#include "transmit/tests/TestInstance.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::ControlCall;
using Testing::InstanceCall;
using Testing::TestInstance;

// A private HOME: pairing writes the trusted-peers file under it.
class PrivateHome {
 public:
  PrivateHome() {
    char pattern[] = "/tmp/gw-hub-home-XXXXXX";
    const char* made = mkdtemp(pattern);
    root_ = made != nullptr ? made : "";
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", root_.c_str(), 1);
    std::filesystem::create_directories(root_ / "Library" / "Application Support");
  }
  ~PrivateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> old_;
};

// The pairing dialog: hands the code it is shown to the phone.
class CodeBoard {
 public:
  void Shown(const std::string& code) {
    std::lock_guard<std::mutex> lock(mutex_);
    code_ = code;
    cv_.notify_all();
  }
  std::optional<std::string> Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, 5s, [&] { return code_.has_value(); })) return std::nullopt;
    return code_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::string> code_;
};

class BoardDialog final : public IPairingDialog {
 public:
  explicit BoardDialog(std::shared_ptr<CodeBoard> board) : board_(std::move(board)) {}
  void Show(const std::string& code, const std::string&, std::function<void()>) override {
    board_->Shown(code);
  }
  void Close() override {}

 private:
  std::shared_ptr<CodeBoard> board_;
};

bool WaitUntil(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

Pacer::Datagrams Fragment(PacketType type, uint16_t frameNumber, uint32_t& sequence,
                          const std::vector<uint8_t>& frame, uint8_t parity) {
  Pacer::Datagrams out;
  FragmentAndSend(type, type == PacketType::Video, parity, frameNumber, sequence, 1000,
                  frame.data(), frame.size(), kMaxFragmentPayload,
                  [&](const uint8_t* d, size_t n) { out.emplace_back(d, d + n); },
                  type == PacketType::Video);
  return out;
}

class SharedTransportPhoneTest : public ::testing::Test {
 protected:
  SharedTransportPhoneTest() {
    previousFactory_ = IPairingDialog::SetFactory([board = board_] {
      return std::unique_ptr<IPairingDialog>(new BoardDialog(board));
    });
    NetworkTransport::Options transport;
    transport.heartbeatPeriod = 100ms;
    transport.transmitPollPeriod = 100ms;
    transport.advertiserFactory = [] { return std::unique_ptr<IServiceAdvertiser>(); };
    transport.vpnAddresses = [] { return std::vector<VpnAddress>{}; };
    transport.host = HostInfo::Premiere;
    auto server = std::make_unique<NetworkControlServer>(transport);
    server_ = server.get();
    SharedTransport::Options options;
    options.server = std::move(server);
    options.host = [] { return HostInfo::Premiere; };
    options.probeNetworkFlags = [](const std::string&) { return uint8_t{0}; };
    hub_ = std::make_unique<SharedTransport>(std::move(options));
  }
  ~SharedTransportPhoneTest() override {
    hub_.reset();
    IPairingDialog::SetFactory(std::move(previousFactory_));
  }

  Phone::PhoneConfig PhoneConfig() {
    Phone::PhoneConfig c;
    c.controlPort = 47100;
    c.codeSource = [board = board_] { return board->Wait(); };
    return c;
  }

  PrivateHome home_;
  std::shared_ptr<CodeBoard> board_ = std::make_shared<CodeBoard>();
  IPairingDialog::Factory previousFactory_;
  NetworkControlServer* server_ = nullptr;
  std::unique_ptr<SharedTransport> hub_;
};

TEST_F(SharedTransportPhoneTest, APairedPhoneHearsTheHubAndReachesItsInstances) {
  TestInstance instance;
  instance.active = true;
  hub_->Acquire(&instance);
  ASSERT_TRUE(WaitUntil([&] { return server_->Transport().IsListening(); }));

  Phone::TestPhone phone(PhoneConfig());
  ASSERT_TRUE(phone.StartMedia());
  const Phone::PairResult paired = phone.Connect();
  ASSERT_EQ(paired.outcome, Phone::PairOutcome::Paired) << Phone::PairOutcomeName(paired.outcome);

  // What the promotion brings: the transmit state, the hub's playback state and network health.
  const auto transmit = phone.Control().WaitFor(Phone::FromComputer::kTransmitState, 5s);
  ASSERT_TRUE(transmit);
  EXPECT_EQ(transmit->payload, std::vector<uint8_t>{1});
  const auto playback = phone.Control().WaitFor(Phone::FromComputer::kPlaybackState, 5s);
  ASSERT_TRUE(playback);
  EXPECT_EQ(playback->payload, std::vector<uint8_t>{0});
  const auto health = phone.Control().WaitFor(Phone::FromComputer::kNetworkHealth, 5s);
  ASSERT_TRUE(health);
  const auto report = Phone::ReadNetworkHealth(*health);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->flags, 0);
  EXPECT_EQ(report->autoBitrate, 0u);
  EXPECT_TRUE(WaitUntil([&] {
    for (const Phone::ControlMessage& m : phone.Control().History()) {
      if (m.opcode == Phone::FromComputer::kHeartbeat) return true;
    }
    return false;
  }));
  EXPECT_TRUE(WaitUntil([&] { return instance.CallCount() >= 1; }));
  EXPECT_EQ(instance.Calls().front(), (InstanceCall{InstanceCall::NewClient, 0, {1}}));

  // Status changes reach the phone.
  hub_->PublishAutoBitrate(5'000'000, 10'000'000);
  const auto published = phone.Control().WaitFor(Phone::FromComputer::kNetworkHealth, 5s);
  ASSERT_TRUE(published);
  const auto bitrates = Phone::ReadNetworkHealth(*published);
  ASSERT_TRUE(bitrates);
  EXPECT_EQ(bitrates->autoBitrate, 5'000'000u);
  EXPECT_EQ(bitrates->fullBitrate, 10'000'000u);
  hub_->NotifyPlaybackClock(true);
  const auto playing = phone.Control().WaitFor(Phone::FromComputer::kPlaybackState, 5s);
  ASSERT_TRUE(playing);
  EXPECT_EQ(playing->payload, std::vector<uint8_t>{1});

  // The phone's settings reach the instance.
  ASSERT_TRUE(phone.Send(Phone::BuildSetCodec(1)));
  EXPECT_TRUE(WaitUntil([&] { return instance.CallCount() >= 2; }));
  EXPECT_EQ(instance.Calls().back(), ControlCall(0x05, {1}));

  // Media through the pacer: a video frame with parity and an audio block.
  std::vector<uint8_t> frame(5000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  uint32_t videoSequence = hub_->ReserveVideoSequence(FragmentCount(frame.size(), kMaxFragmentPayload, 2));
  hub_->GetPacer().EnqueueVideoFrame(
      Fragment(PacketType::Video, hub_->NextVideoFrameNumber(), videoSequence, frame, 2), true,
      &instance);
  std::vector<uint8_t> audio(800, 0x11);
  uint32_t audioSequence = hub_->ReserveAudioSequence(1);
  hub_->GetPacer().EnqueueAudioFrame(
      Fragment(PacketType::Audio, hub_->NextAudioFrameNumber(), audioSequence, audio, 0));
  EXPECT_TRUE(phone.Media()->WaitUntil(
      [](const Phone::MediaStats& video, const Phone::MediaStats& sound) {
        return video.FramesDelivered() >= 1 && sound.FramesDelivered() >= 1;
      },
      5s));

  // A second instance that joins now is fed the phone's settings.
  TestInstance joining;
  hub_->SetClientCodec(1);  // what the real instance records when it handles SetCodec
  hub_->Acquire(&joining);
  EXPECT_EQ(joining.Calls(), std::vector<InstanceCall>{ControlCall(0x05, {1})});

  hub_->Shutdown();
  EXPECT_FALSE(phone.Control().WaitFor(0xFF, 2s)) << "the connection ended";
  hub_->Release(&joining);
  hub_->Release(&instance);
}

}  // namespace
}  // namespace Glasswing
