// Host transport control end to end: the stand-in host application playing Premiere Pro with the
// real Glasswing.so (and, in one case, the real GlasswingCtrl in its plug-in folder), the test
// phone decoding what the plug-in streams and reading the frame number drawn into each picture.
// Transport commands go in on a thread of their own, as the hub runs them on a phone's control
// reader: through the control plug-in's bridge when one answers, else as the host's keys.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appkit/Application.h"
#include "bridge/GWCtrlBridge.h"
#include "foundation/HostInfo.h"
#include "host/HostApp.h"
#include "host/IHostClock.h"
#include "host/IVideoSource.h"
#include "host/TestPattern.h"
#include "net/InstallIdentity.h"
#include "net/tests/TempHome.h"
#include "phone/ControlOpcodes.h"
#include "phone/DecodingSink.h"
#include "phone/PhoneMessages.h"
#include "phone/TestPhone.h"
#include "transmit/BridgeClient.h"
#include "transmit/KeyFallback.h"
#include "transmit/tests/TrustedTestPhone.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using StandInHost::AppConfig;
using StandInHost::AppResult;
using StandInHost::HostApp;

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr int64_t kFrames = 600;
constexpr int64_t kIn = 20;
constexpr int64_t kOut = 250;

// A transport command as the hub carries it out: the bridge first, else the host's keys.
bool RunTransportCommand(GWCtrlOpcode op) {
  if (Ipc::TryDispatchViaBridge(op)) return true;
  switch (op) {
    case GWCtrlOpcode_PlayPause:
      PostPlayPause();
      break;
    case GWCtrlOpcode_StepForward:
      PostStepForward();
      break;
    case GWCtrlOpcode_StepBack:
      PostStepBack();
      break;
    case GWCtrlOpcode_StepForwardBig:
      PostStepForwardBig();
      break;
    case GWCtrlOpcode_StepBackBig:
      PostStepBackBig();
      break;
    case GWCtrlOpcode_GotoStart:
      PostGotoStart();
      break;
    case GWCtrlOpcode_GotoEnd:
      PostGotoEnd();
      break;
    default:
      break;
  }
  return false;
}

// The phone: trusted beforehand, connected once the host made its instance, reading the frame
// number out of every picture it decodes.
class ReadingPhone {
 public:
  ReadingPhone()
      : pattern_(kWidth, kHeight, TimecodeFormat{30, false}, 0), decoder_(DecoderConfig(this)) {
    std::string token;
    Phone::PhoneConfig c =
        Testing::TrustedPhoneConfig("TRANSPORT-TEST-PHONE", "Transport Test Phone", token);
    c.sink = &decoder_;
    phone_ = std::make_unique<Phone::TestPhone>(c);
    phone_->SetToken(token);
  }
  ~ReadingPhone() {
    phone_->Stop();
    decoder_.Stop();
  }

  void Connect() {
    ASSERT_TRUE(Testing::ConnectTrusted(*phone_));
    connected_ = true;
  }
  bool Connected() const { return connected_; }
  // The phone's transport button: the command goes to the plug-in on the control connection.
  bool Press(GWCtrlOpcode op) {
    return phone_->Send(Phone::BuildTransport(static_cast<Phone::Transport>(op)));
  }

  // Until the last picture read shows frame (and has done so `times` times in all).
  bool WaitForLast(int64_t frame, int times = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return seen_.wait_for(lock, 20s, [&] {
      return !labels_.empty() && labels_.back() == frame &&
             std::count(labels_.begin(), labels_.end(), frame) >= times;
    });
  }
  // Until a picture shows a frame beyond frame.
  bool WaitForBeyond(int64_t frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    return seen_.wait_for(lock, 20s, [&] { return !labels_.empty() && labels_.back() > frame; });
  }
  // The frame numbers read so far, each run of repeats (a re-encoded still frame) as one.
  std::vector<int64_t> Labels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int64_t> out;
    for (int64_t l : labels_) {
      if (out.empty() || out.back() != l) out.push_back(l);
    }
    return out;
  }
  // The playback states (0x1A) the plug-in sent, in order.
  std::vector<uint8_t> PlaybackStates() const {
    std::vector<uint8_t> states;
    for (const auto& m : phone_->Control().History()) {
      if (m.opcode == Phone::FromComputer::kPlaybackState && m.payload.size() == 1) {
        states.push_back(m.payload[0]);
      }
    }
    return states;
  }
  bool WaitForPlaybackStates(size_t count) const {
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
      if (PlaybackStates().size() >= count) return true;
    }
    return false;
  }
  int Unreadable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unreadable_;
  }

 private:
  static Phone::DecodingSinkConfig DecoderConfig(ReadingPhone* self) {
    Phone::DecodingSinkConfig c;
    // One decoder thread: frame threads hold pictures back, and a paused host sends no next one.
    c.decoderThreads = 1;
    c.onPicture = [self](const Phone::DecodedPicture& p) { self->Read(p); };
    return c;
  }
  void Read(const Phone::DecodedPicture& p) {
    std::optional<int64_t> label;
    if (p.width == kWidth && p.height == kHeight && !p.luma.empty()) {
      label = pattern_.ReadFrameNumber(p.luma.data(), p.width);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (label) {
        labels_.push_back(*label);
      } else {
        ++unreadable_;
      }
    }
    seen_.notify_all();
  }

  StandInHost::TestPattern pattern_;
  Phone::DecodingSink decoder_;
  std::unique_ptr<Phone::TestPhone> phone_;
  bool connected_ = false;
  mutable std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<int64_t> labels_;
  int unreadable_ = 0;
};

// The host's test pattern, remembering the last frame it rendered (one render per push).
class WatchedSource final : public StandInHost::IVideoSource {
 public:
  WatchedSource() : inner_(CreateTestPattern(kWidth, kHeight, TimecodeFormat{30, false}, 0)) {}
  bool Render(int64_t frame, uint8_t* bgra, int32_t rowBytes) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = frame;
    }
    rendered_.notify_all();
    return inner_->Render(frame, bgra, rowBytes);
  }
  std::string Describe() const override { return inner_->Describe(); }
  bool WaitForLast(int64_t frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    return rendered_.wait_for(lock, 20s, [&] { return last_ == frame; });
  }

 private:
  std::unique_ptr<IVideoSource> inner_;
  std::mutex mutex_;
  std::condition_variable rendered_;
  int64_t last_ = -1;
};

class TransportModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { SaveDiscoverable(false); }

  enum class Road {
    Reader,  // this thread runs the command as the hub does on a control reader
    Phone,   // the phone sends it, and the plug-in's hub runs it on the phone's control reader
  };

  // The host opens the sequence paused on frame 0 and stays up until stopped; each command goes
  // in by the road, and the phone must then show the frame the host moved to.
  void DriveTheHost(const std::string& pluginFolder, bool bridgeExpected, Road road) {
    ReadingPhone phone;
    AppConfig config;
    config.session.modulePath = GW_GLASSWING_MODULE;
    config.session.width = kWidth;
    config.session.height = kHeight;
    config.session.frames = kFrames;
    config.session.audio = StandInHost::AudioMode::None;
    config.session.holdAfterEnd = true;
    config.session.beforePlay = [&] { phone.Connect(); };
    config.host = StandInHost::PlayedHost::Premiere;
    config.pluginFolder = pluginFolder;
    config.startPaused = true;
    WatchedSource source;
    std::unique_ptr<StandInHost::IHostClock> clock = StandInHost::IHostClock::CreateSteady();
    HostApp app(config, source, *clock);
    app.Transport().SetInOut(kIn, kOut);
    const uint64_t opened = app.Transport().Get().version;
    AppResult result;
    std::thread mainThread([&] { result = app.Run(); });

    // The phone came with nothing cached, so the plug-in nudged the host one frame on and back
    // (through the bridge or by keys): two commands. The host is back on frame 0 and the phone
    // shows frame 0 then, but the nudge's frames 1 and 0 may still be on their way to it; so the
    // first step goes to a frame of its own (5), and once the phone shows it, every frame after
    // is the test's (the host pushes in order).
    for (auto until = std::chrono::steady_clock::now() + 20s;
         app.Transport().Get().version < opened + 2 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(app.Transport().Get().version, opened + 2) << "no initial-frame nudge";
    EXPECT_TRUE(source.WaitForLast(0));
    EXPECT_TRUE(phone.WaitForLast(0)) << "the phone never showed the opened sequence";
    struct Step {
      GWCtrlOpcode op;
      int64_t frame;
    };
    const Step steps[] = {
        {GWCtrlOpcode_StepForwardBig, 5}, {GWCtrlOpcode_StepForward, 6},
        {GWCtrlOpcode_GotoEnd, kOut},     {GWCtrlOpcode_StepBack, kOut - 1},
        {GWCtrlOpcode_GotoStart, kIn},
    };
    auto command = [&](GWCtrlOpcode op) {
      if (road == Road::Phone) {
        EXPECT_TRUE(phone.Press(op)) << "op " << op;
      } else {
        EXPECT_EQ(RunTransportCommand(op), bridgeExpected) << "op " << op;
      }
    };
    for (const Step& s : steps) {
      command(s.op);
      EXPECT_TRUE(phone.WaitForLast(s.frame)) << "op " << s.op;
    }
    // Play, let it run a while, pause: the phone ends on the frame the host stopped at, and one
    // step back from there.
    command(GWCtrlOpcode_PlayPause);
    EXPECT_TRUE(phone.WaitForBeyond(kIn + 15));
    command(GWCtrlOpcode_PlayPause);
    for (auto until = std::chrono::steady_clock::now() + 10s;
         app.Transport().Get().Playing() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    const int64_t stoppedAt = app.Transport().Get().playhead;
    EXPECT_FALSE(app.Transport().Get().Playing());
    EXPECT_TRUE(phone.WaitForLast(stoppedAt));
    command(GWCtrlOpcode_StepBack);
    EXPECT_TRUE(phone.WaitForLast(stoppedAt - 1));

    app.Stop();
    mainThread.join();
    ASSERT_TRUE(phone.Connected());
    EXPECT_TRUE(result.session.ok) << result.session.error;
    EXPECT_TRUE(result.Clean()) << "suites outstanding " << result.session.suites.Outstanding();
    EXPECT_EQ(result.controlPlugin.empty(), !bridgeExpected);

    // What the phone showed, repeats folded: the steps, then the played stretch from the in point
    // counting up without a gap backwards, then where it stopped and the step back.
    const std::vector<int64_t> labels = phone.Labels();
    std::string shown;
    for (int64_t l : labels) shown += " " + std::to_string(l);
    SCOPED_TRACE("the phone showed" + shown + "; unreadable " + std::to_string(phone.Unreadable()));
    const std::vector<int64_t> tail = {stoppedAt, stoppedAt - 1};
    ASSERT_GE(labels.size(), 8u);
    EXPECT_EQ(std::vector<int64_t>(labels.end() - 2, labels.end()), tail);
    // (Before the steps the phone may have seen the nudge's frames 1 and 0.)
    const std::vector<int64_t> stepped = {5, 6, kOut, kOut - 1, kIn};
    const auto stepsAt = std::search(labels.begin(), labels.end(), stepped.begin(), stepped.end());
    ASSERT_NE(stepsAt, labels.end());
    EXPECT_LE(stepsAt - labels.begin(), 3);
    for (auto it = stepsAt + 5; it + 2 < labels.end(); ++it) {
      EXPECT_GT(*(it + 1), *it) << "playing ran backwards";
    }
    EXPECT_EQ(phone.Unreadable(), 0);
  }

  Testing::TempHome home_;
};

std::string CtrlFolder() {
  const std::string path = GW_CTRL_MODULE;
  return path.substr(0, path.rfind('/'));
}

bool CtrlLoaded() {
  void* ctrl = dlopen(GW_CTRL_MODULE, RTLD_NOW | RTLD_NOLOAD);
  if (ctrl) dlclose(ctrl);
  return ctrl != nullptr;
}

TEST_F(TransportModuleTest, WithTheControlPluginTheBridgeMovesThePlayback) {
  DriveTheHost(CtrlFolder(), true, Road::Reader);
}

TEST_F(TransportModuleTest, WithoutItTheHostsKeysMoveThePlayback) {
  if (CtrlLoaded()) GTEST_SKIP() << "GlasswingCtrl is loaded in this process (run the case alone)";
  DriveTheHost("none", false, Road::Reader);
}

TEST_F(TransportModuleTest, ThePhonesButtonsMoveThePlaybackThroughTheBridge) {
  DriveTheHost(CtrlFolder(), true, Road::Phone);
}

TEST_F(TransportModuleTest, ThePhonesButtonsMoveThePlaybackByKeysWithoutTheControlPlugin) {
  if (CtrlLoaded()) GTEST_SKIP() << "GlasswingCtrl is loaded in this process (run the case alone)";
  DriveTheHost("none", false, Road::Phone);
}

// After Effects: the bridge of GlasswingAE (found by its name, as a host detected as After
// Effects finds it) queues each command for the host's idle call, which moves the playhead; a
// play/pause from the bridge and one from the user's Space in the host each reach the phone as
// one change of the playback state.
TEST_F(TransportModuleTest, InAfterEffectsTheIdleHookMovesThePlaybackAndTogglesReachThePhone) {
  ReadingPhone phone;
  AppConfig config;
  config.session.modulePath = GW_GLASSWING_MODULE;
  config.session.width = kWidth;
  config.session.height = kHeight;
  config.session.frames = kFrames;
  config.session.audio = StandInHost::AudioMode::None;
  config.session.clock = StandInHost::ClockMode::Host;  // the playback state is the toggles' alone
  config.session.holdAfterEnd = true;
  config.session.beforePlay = [&] { phone.Connect(); };
  config.host = StandInHost::PlayedHost::AfterEffects;
  config.pluginFolder = CtrlFolder();  // GlasswingAE is built beside GlasswingCtrl
  config.startPaused = true;
  WatchedSource source;
  std::unique_ptr<StandInHost::IHostClock> clock = StandInHost::IHostClock::CreateSteady();
  HostApp app(config, source, *clock);
  app.Transport().SetInOut(kIn, kOut);
  AppResult result;
  std::thread mainThread([&] { result = app.Run(); });

  EXPECT_TRUE(phone.WaitForLast(0));
  BridgeClient bridge(BridgeClient::ImageNameFor(HostInfo::AfterEffects));
  const struct {
    GWCtrlOpcode op;
    int64_t frame;
  } steps[] = {{GWCtrlOpcode_StepForward, 1},
               {GWCtrlOpcode_StepForwardBig, 6},
               {GWCtrlOpcode_GotoEnd, kOut},
               {GWCtrlOpcode_StepBack, kOut - 1},
               {GWCtrlOpcode_GotoStart, kIn}};
  for (const auto& s : steps) {
    EXPECT_TRUE(bridge.TryDispatch(s.op)) << "op " << s.op;
    EXPECT_TRUE(phone.WaitForLast(s.frame)) << "op " << s.op;
  }
  const size_t statesBefore = phone.PlaybackStates().size();
  EXPECT_TRUE(bridge.TryDispatch(GWCtrlOpcode_PlayPause));
  EXPECT_TRUE(phone.WaitForBeyond(kIn + 15));
  EXPECT_TRUE(phone.WaitForPlaybackStates(statesBefore + 1));

  // The user presses Space in the composition window.
  const std::shared_ptr<AppKit::Window> comp = AppKit::Application::Shared().KeyWindow();
  ASSERT_NE(comp, nullptr);
  for (AppKit::EventType type : {AppKit::EventType::KeyDown, AppKit::EventType::KeyUp}) {
    AppKit::Application::Shared().PostEvent(
        comp,
        *AppKit::MakeKeyEvent(type, 0, 0, 0, AppKit::SystemUptime(), comp->WindowNumber(), " ", " ",
                              false, 49),
        false);
  }
  EXPECT_TRUE(phone.WaitForPlaybackStates(statesBefore + 2));
  for (auto until = std::chrono::steady_clock::now() + 10s;
       app.Transport().Get().Playing() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  const int64_t stoppedAt = app.Transport().Get().playhead;
  EXPECT_TRUE(phone.WaitForLast(stoppedAt));

  app.Stop();
  mainThread.join();
  ASSERT_TRUE(phone.Connected());
  EXPECT_TRUE(result.session.ok) << result.session.error;
  EXPECT_TRUE(result.Clean()) << "suites outstanding " << result.session.suites.Outstanding();
  EXPECT_EQ(result.controlPlugin.substr(result.controlPlugin.rfind('/') + 1), "GlasswingAE");
  const std::vector<uint8_t> states = phone.PlaybackStates();
  ASSERT_EQ(states.size(), statesBefore + 2);
  EXPECT_EQ(std::vector<uint8_t>(states.begin() + static_cast<long>(statesBefore), states.end()),
            (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(phone.Unreadable(), 0);
}

}  // namespace
}  // namespace Glasswing
