// The plug-in entry's table of host callbacks, driven as the host drives it: the load flag,
// start-up and its plug-in info, the mode queries, instance creation (also with a failed encoder),
// the simple answers, and the boundary that keeps exceptions from the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Paths.h"
#include "foundation/tests/ChildProcess.h"
#include "net/InstallIdentity.h"
#include "net/tests/TempHome.h"
#include "oslog/OsLog.h"
#include "premiere_sdk/testing/FakeHost.h"
#include "transmit/EntryServices.h"
#include "transmit/PluginEntry.h"
#include "transmit/SharedTransport.h"

namespace Glasswing {
namespace {

namespace fs = std::filesystem;

// Set only in the processes that GwGpuTransmitIsReadOncePerProcess starts; without it ReportChild
// skips itself.
constexpr const char* kChildVariable = "GW_ENTRY_FORMAT_CHILD";

// Records what the entry asks of the services; can be told to fail.
class RecordingServices : public IEntryServices {
 public:
  void StartUpdateChecker(const fs::path& stateFile, const fs::path& updatesDir) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("start " + stateFile.string() + " " + updatesDir.string());
    // The call is recorded before the throw, so a test can still see it, and unwinding releases
    // the lock.
    if (throwOnStart) throw std::runtime_error("update checker exploded");
  }
  void StopUpdateChecker() override {
    std::lock_guard<std::mutex> lock(mutex);
    // The hub's state is taken at the moment of the stop call, which lets a test check that the
    // hub is no longer running when the checker is stopped.
    calls.push_back(std::string("stop hubStarted=") +
                    (SharedTransport::Instance().Started() ? "1" : "0"));
  }
  void OpenSetupDialog(void* parent) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Only the marker's address matters: it shows that the host's window pointer came through
    // unchanged.
    calls.push_back(parent == &parentMarker ? "setup parent" : "setup other");
    // An int is not a std::exception, so only a catch-all handler at the boundary can stop it.
    if (throwOnSetup) throw 42;
  }
  // None and Throws both hand out a working factory; the failure comes when that factory is
  // called, during instance creation, and not here. Default returns an empty std::function, with
  // which CreateInstance still succeeds.
  TransmitInstance::EncoderFactory EncoderFactory() override {
    if (encoder == Encoder::None) return [] { return std::unique_ptr<IHardwareEncoder>(); };
    if (encoder == Encoder::Throws) {
      return []() -> std::unique_ptr<IHardwareEncoder> { throw std::bad_alloc(); };
    }
    return {};
  }

  enum class Encoder { Default, None, Throws };
  std::mutex mutex;
  std::vector<std::string> calls;
  bool throwOnStart = false;
  bool throwOnSetup = false;
  Encoder encoder = Encoder::Default;
  int parentMarker = 0;
};

// A private HOME (nothing advertised, nothing written into the real one), the recording services
// installed, a log capture, and the table filled.
class PluginEntryTest : public ::testing::Test {
 protected:
  // home_ already exists when this runs, so the discoverable setting is saved in the private HOME.
  // The services are installed before the table is filled, so every callback a test makes through
  // it finds them.
  void SetUp() override {
    SaveDiscoverable(false);
    PluginEntry::SetServices(&services_);
    std::memset(&table_, 0, sizeof table_);
    ASSERT_EQ(PluginEntry::TransmitEntry(kTmInterfaceVersion, 1, host_.HostSuites(), &table_), 0);
    parms_ = host_.StdParms();
  }
  // The hub is one object for the whole process, so it has to be shut down here or it would carry
  // over into the next test. That happens while services_ and home_ still exist. The null then
  // drops the entry's pointer to services_, which dies with the fixture; gtest runs this even
  // after a failed ASSERT in a test.
  void TearDown() override {
    SharedTransport::Instance().Shutdown();
    PluginEntry::SetServices(nullptr);
  }

  // A sequence as the host describes it: 640x360, stereo, with a frame lasting a thirtieth of a
  // second in host ticks, which the instance reports as a frame rate of 30.
  tmInstance Sequence(float sampleRate = 48000.0f) const {
    tmInstance inst{};
    inst.inTimelineID = 7;
    inst.inPlayID = 3;
    inst.inAudioChannelCount = 2;
    inst.inAudioSampleRate = sampleRate;
    inst.inVideoWidth = 640;
    inst.inVideoHeight = 360;
    inst.inVideoFrameDuration = PluginEntry::kTicksPerSecond / 30;
    return inst;
  }

  // Declared first, so it is built before the other members and destroyed after them.
  Testing::TempHome home_;
  RecordingServices services_;
  OsLog::CaptureSink log_;
  HostKit::FakeHost host_;
  tmModule table_{};
  tmStdParms* parms_ = nullptr;
};

TEST(PluginEntryTable, LoadFlagZeroFillsNothingAndLoadFillsAllNineteen) {
  // With a pattern in place of zeros, a callback slot cleared by mistake would show as well as one
  // filled in.
  tmModule table;
  std::memset(&table, 0xA5, sizeof table);
  tmModule before;
  std::memcpy(&before, &table, sizeof table);
  EXPECT_EQ(PluginEntry::TransmitEntry(kTmInterfaceVersion, 0, nullptr, &table), 0);
  EXPECT_EQ(std::memcmp(&before, &table, sizeof table), 0);

  // Version and suites are not looked at.
  std::memset(&table, 0, sizeof table);
  // The suites pointer is not a valid address; reading through it here would most likely crash the
  // test.
  EXPECT_EQ(PluginEntry::TransmitEntry(-1, 1, reinterpret_cast<PrHostSuites*>(0x10), &table), 0);
  // The table is checked as a plain array of pointers, which works only while the struct holds
  // nothing but the callbacks. A new member that is not counted in kTmModuleCallbackCount stops
  // the build here.
  static_assert(sizeof(tmModule) == kTmModuleCallbackCount * sizeof(void*));
  void* slots[kTmModuleCallbackCount];
  std::memcpy(slots, &table, sizeof slots);
  for (int i = 0; i < kTmModuleCallbackCount; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
  // A load with no table to fill is still answered with success.
  EXPECT_EQ(PluginEntry::TransmitEntry(kTmInterfaceVersion, 1, nullptr, nullptr), 0);
}

TEST_F(PluginEntryTest, StartupLogsFillsThePluginInfoAndStartsTheUpdateChecker) {
  // The pattern makes an output that Startup fails to write stand out. The two host fields get
  // values of their own, because they are inputs and must come back unchanged.
  tmPluginInfo info;
  std::memset(&info, 0x5A, sizeof info);
  info.inHostInterfaceVersion = 4;
  info.inHostReserved = 0x1234;
  ASSERT_EQ(table_.Startup(parms_, &info), 0);
  EXPECT_EQ(info.inHostInterfaceVersion, 4);
  EXPECT_EQ(info.inHostReserved, 0x1234);
  for (prBool flag : {info.outAudioAvailable, info.outAudioDefaultEnabled, info.outClockAvailable,
                      info.outVideoAvailable, info.outVideoDefaultEnabled}) {
    EXPECT_EQ(flag, 1);
  }
  // UTF-16 text: the comparison covers the terminating zero too, since without it the host would
  // read on into the pattern bytes.
  const char16_t want[] = {'T', 'i', 'd', 'e', 's', 'c', 'o', 'p', 'e', 0};
  EXPECT_EQ(std::memcmp(info.outDisplayName, want, sizeof want), 0);
  EXPECT_EQ(info.outHideInUI, 0);
  EXPECT_EQ(info.outHasSetup, 1);
  EXPECT_EQ(info.outInterfaceVersion, 4);
  EXPECT_EQ(info.outStreamingAvailable, 1);
  EXPECT_EQ(info.outStreamingDefaultEnabled, 1);
  EXPECT_TRUE(log_.Contains("Tidescope plugin v0.3.2 starting up", "main"));
  ASSERT_EQ(services_.calls.size(), 1u);
  EXPECT_EQ(services_.calls[0], "start " + (Paths::AppSupportDir() / "update-check.txt").string() +
                                    " " + Paths::UpdatesDir().string());
  EXPECT_FALSE(SharedTransport::Instance().Started()) << "networking waits for the first instance";

  // The setup window gets the host's parent window; Shutdown stops the hub before the checker.
  EXPECT_EQ(table_.SetupDialog(parms_, &services_.parentMarker), 0);
  EXPECT_EQ(table_.Shutdown(parms_), 0);
  ASSERT_EQ(services_.calls.size(), 3u);
  EXPECT_EQ(services_.calls[1], "setup parent");
  EXPECT_EQ(services_.calls[2], "stop hubStarted=0");
}

TEST_F(PluginEntryTest, TheDefaultServicesOnlyLog) {
  // Null selects the built-in services in place of the recording ones from SetUp. Each of their
  // three calls succeeds and leaves one log line.
  PluginEntry::SetServices(nullptr);
  tmPluginInfo info{};
  EXPECT_EQ(table_.Startup(parms_, &info), 0);
  EXPECT_EQ(table_.SetupDialog(parms_, nullptr), 0);
  EXPECT_EQ(table_.Shutdown(parms_), 0);
  EXPECT_TRUE(log_.Contains("update checker not built in: start skipped", "main"));
  EXPECT_TRUE(log_.Contains("setup window not built in", "main"));
  EXPECT_TRUE(log_.Contains("update checker not built in: stop skipped", "main"));
}

TEST_F(PluginEntryTest, QueryAudioMode) {
  struct Case {
    const char* name;
    int32_t index;
    bool withInstance;
    float rate;
    tmResult result;
    float wantRate;
  };
  // Only index 0 exists. A missing instance or a rate of 0 falls back to 48000; other rates are
  // passed on as they are, including fractional ones.
  const Case cases[] = {
      {"no instance", 0, false, 0, 0, 48000.0f},
      {"sample rate 0", 0, true, 0.0f, 0, 48000.0f},
      {"44.1 kHz", 0, true, 44100.0f, 0, 44100.0f},
      {"fractional rate", 0, true, 47952.5f, 0, 47952.5f},
      {"index 1", 1, true, 48000.0f, tmResult_ErrorUnsupported, 0},
      {"index -1", -1, false, 0, tmResult_ErrorUnsupported, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmInstance inst = Sequence(c.rate);
    tmAudioMode mode;
    std::memset(&mode, 0x77, sizeof mode);
    ASSERT_EQ(table_.QueryAudioMode(parms_, c.withInstance ? &inst : nullptr, c.index, &mode),
              c.result);
    // A refused query promises nothing about the mode, so its fields are not looked at.
    if (c.result != 0) continue;
    EXPECT_EQ(mode.outAudioSampleRate, c.wantRate);
    // The integer rate drops the fraction: 47952.5 is reported as 47952.
    EXPECT_EQ(mode.outIntegerSampleRate, static_cast<int32_t>(c.wantRate));
    EXPECT_EQ(mode.outChannelCount, 2);
    EXPECT_EQ(mode.outChannelLabels[0], 100);
    EXPECT_EQ(mode.outChannelLabels[1], 101);
    EXPECT_EQ(mode.outLatency, 0) << "no phone connected";
  }
  // Index 0 is valid, so here it is the null output that gets the query refused.
  EXPECT_EQ(table_.QueryAudioMode(parms_, nullptr, 0, nullptr), tmResult_ErrorUnsupported);
  EXPECT_TRUE(log_.Contains("QueryAudioMode: idx=0 rate=44100 ch=2", "main"));
  EXPECT_TRUE(log_.Contains("QueryAudioMode: idx=0 rate=48000 ch=2", "main"));
}

TEST_F(PluginEntryTest, QueryVideoModeOffersOneMode) {
  tmInstance inst = Sequence();
  // The answer must not depend on an instance, so the same checks run with none and with one.
  for (const tmInstance* which :
       {static_cast<const tmInstance*>(nullptr), static_cast<const tmInstance*>(&inst)}) {
    tmVideoMode mode;
    // The zeros expected below must be written by the callback; memory left alone would read 0x77
    // in each byte.
    std::memset(&mode, 0x77, sizeof mode);
    ASSERT_EQ(table_.QueryVideoMode(parms_, which, 0, &mode), 0);
    EXPECT_EQ(mode.outWidth, 0);
    EXPECT_EQ(mode.outHeight, 0);
    EXPECT_EQ(mode.outPixelAspectNum, 0);
    EXPECT_EQ(mode.outPixelAspectDen, 0);
    EXPECT_EQ(mode.outFieldType, 4);
    EXPECT_EQ(mode.outLatency, 0);
    tmVideoMode second{};
    // Refusing index 1 ends the list for a host that counts modes upwards until one is
    // unsupported.
    EXPECT_EQ(table_.QueryVideoMode(parms_, which, 1, &second), tmResult_ErrorUnsupported);
  }
}

// The value must match exactly, including case and length: "32F" and "32f " get the same format as
// an unset variable. Only the formats chosen by "16f" and "32f" count as GPU formats.
TEST(PluginEntryFormat, TheTransmitPixelFormatRule) {
  struct Case {
    const char* value;
    PrPixelFormat want;
    bool gpu;
  };
  // The formats by their bytes in memory: 40 43 44 61, 40 43 44 41, and 'b' 'g' 'r' 'a'.
  const Case cases[] = {
      {"16f", 0x61444340u, true},   {"32f", 0x41444340u, true}, {"64f", 0x61726762u, false},
      {"32F", 0x61726762u, false},  {"", 0x61726762u, false},   {nullptr, 0x61726762u, false},
      {"32f ", 0x61726762u, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PluginEntry::TransmitPixelFormatFor(c.value), c.want)
        << (c.value ? c.value : "unset");
    EXPECT_EQ(PluginEntry::IsGpuTransmitFormat(c.want), c.gpu);
  }
}

// Runs in a child only: reports the format asked of the host at the first and at a later query,
// the environment changed in between.
TEST(PluginEntryFormat, ReportChild) {
  // In an ordinary run of the whole suite this test reports itself as skipped.
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs as a child of the next test";
  OsLog::CaptureSink log;
  tmModule table{};
  // No fixture here: the child needs neither host suites nor parameters, as the video mode query
  // is made with null for both.
  PluginEntry::TransmitEntry(kTmInterfaceVersion, 1, nullptr, &table);
  tmVideoMode first{};
  table.QueryVideoMode(nullptr, nullptr, 0, &first);
  // The first query has fixed the format by now. Were the variable read again, a child started
  // with "32f" would report 0x61444340 as its later format.
  setenv("GW_GPU_TRANSMIT", "16f", 1);
  tmVideoMode later{};
  table.QueryVideoMode(nullptr, nullptr, 0, &later);
  // The parent searches the child's output for this text, so its wording and the want strings in
  // the next test must change together.
  std::printf("first=0x%08x later=0x%08x strict1=%d strict0=%d\n", first.outPixelFormat,
              later.outPixelFormat, log.Contains("strict_gpu=1", "main") ? 1 : 0,
              log.Contains("strict_gpu=0", "main") ? 1 : 0);
}

// The format is settled once for the life of a process, so each value needs a process of its own.
// The strict_gpu flag in the log must agree with the format: 1 for the two GPU formats, 0
// otherwise.
TEST(PluginEntryFormat, GwGpuTransmitIsReadOncePerProcess) {
  struct Case {
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"32f", "first=0x41444340 later=0x41444340 strict1=1 strict0=0"},
      {"16f", "first=0x61444340 later=0x61444340 strict1=1 strict0=0"},
      {"64f", "first=0x61726762 later=0x61726762 strict1=0 strict0=1"},
      {nullptr, "first=0x61726762 later=0x61726762 strict1=0 strict0=1"},
  };
  for (const Case& c : cases) {
    // Runs this same test binary again, with the filter narrowed to ReportChild.
    const Testing::ChildResult child = Testing::RunChild(
        "/proc/self/exe", {"--gtest_filter=PluginEntryFormat.ReportChild"},
        {{kChildVariable, "1"}, {"GW_GPU_TRANSMIT", c.value}, {"GW_LOG_OUTPUT", "none"}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find(c.want), std::string::npos) << (c.value ? c.value : "unset") << "\n"
                                                            << child.output;
  }
}

TEST_F(PluginEntryTest, AFailedEncoderFailsTheCreationAndLeavesNothing) {
  // A factory that returns null and one that throws must look the same to the host: the creation
  // is refused and no instance data is left behind.
  for (auto encoder : {RecordingServices::Encoder::None, RecordingServices::Encoder::Throws}) {
    services_.encoder = encoder;
    tmInstance inst = Sequence();
    // A non-null value that is no instance: if a failed creation left it there, the callbacks
    // below would take it for one.
    inst.ioPrivateInstanceData = &inst;  // whatever was there is not kept
    EXPECT_EQ(table_.CreateInstance(parms_, &inst), tmResult_ErrorUnsupported);
    EXPECT_EQ(inst.ioPrivateInstanceData, nullptr);
    // Later callbacks for that sequence find nothing and do nothing.
    EXPECT_EQ(table_.ActivateDeactivate(parms_, &inst, PrActivationEvent_PlayerActivated, 1, 1), 0);
    tmPlaybackClock clock{};
    EXPECT_EQ(table_.StartPlaybackClock(parms_, &inst, &clock), 0);
    tmPushVideo push{};
    EXPECT_EQ(table_.PushVideo(parms_, &inst, &push), 0);
    EXPECT_EQ(table_.StopPlaybackClock(parms_, &inst), 0);
    EXPECT_EQ(table_.DisposeInstance(parms_, &inst), 0);
  }
  // The line is logged only for a real instance, so its absence shows that the callback returned
  // before doing any work.
  EXPECT_FALSE(log_.Contains("ActivateDeactivate:", "main"));
  EXPECT_TRUE(log_.Contains("CreateInstance: exception", "main"));
  EXPECT_FALSE(SharedTransport::Instance().Started()) << "a dormant instance never reaches the hub";
}

TEST_F(PluginEntryTest, AnInstanceLivesFromCreateToDispose) {
  tmInstance inst = Sequence();
  ASSERT_EQ(table_.CreateInstance(parms_, &inst), 0);
  ASSERT_NE(inst.ioPrivateInstanceData, nullptr);
  EXPECT_TRUE(SharedTransport::Instance().Started()) << "the first instance starts the hub";
  // The host's private data is the TransmitInstance itself. The pointer is good only until
  // DisposeInstance, and nothing below uses it after that.
  auto* stored = static_cast<TransmitInstance*>(inst.ioPrivateInstanceData);
  EXPECT_EQ(stored->TimelineId(), 7);
  EXPECT_EQ(stored->FrameRate(), 30);
  EXPECT_TRUE(stored->IsActive()) << "started by CreateInstance";

  // The last two arguments are the audio and video flags. With both at 0 the instance stops; video
  // alone is enough to start it again.
  EXPECT_EQ(table_.ActivateDeactivate(parms_, &inst, PrActivationEvent_PlayerDeactivated, 0, 0), 0);
  EXPECT_FALSE(stored->IsActive());
  EXPECT_EQ(table_.ActivateDeactivate(parms_, &inst, PrActivationEvent_PlayerActivated, 0, 1), 0);
  EXPECT_TRUE(stored->IsActive());
  EXPECT_TRUE(log_.Contains("ActivateDeactivate: audio=0 video=0 → Stop", "main"));
  EXPECT_TRUE(log_.Contains("ActivateDeactivate: audio=0 video=1 → Start", "main"));

  uint32_t samples = 0;
  // The last number before the output is the scrubbing flag, as the log line shows. The callback
  // tells the host how many samples to push per frame.
  EXPECT_EQ(table_.StartPushAudio(parms_, &inst, 0, 1.0f, 0, 0, 0, 1, &samples), 0);
  EXPECT_EQ(samples, 1024u);
  EXPECT_TRUE(log_.Contains("StartPushAudio: samplesPerFrame=1024 scrubbing=1", "main"));
  EXPECT_EQ(table_.StopPushAudio(parms_, &inst), 0);
  EXPECT_TRUE(log_.Contains("StopPushAudio", "main"));

  EXPECT_EQ(table_.DisposeInstance(parms_, &inst), 0);
  EXPECT_EQ(inst.ioPrivateInstanceData, nullptr);
  // Shutdown comes before the last two checks: disposing of the only instance is not what they
  // rely on to stop the hub and return the suites.
  EXPECT_EQ(table_.Shutdown(parms_), 0);
  EXPECT_FALSE(SharedTransport::Instance().Started());
  EXPECT_EQ(host_.OutstandingSuites(), 0) << "every suite given back";
}

TEST_F(PluginEntryTest, FixedAnswers) {
  // 9 is neither of the two answers, so a callback that leaves the output alone is caught.
  prBool value = 9;
  EXPECT_EQ(table_.NeedsReset(parms_, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(table_.IsStreamingEnabled(parms_, &value), 0);
  EXPECT_EQ(value, 1);
  // The call before left a 1, the very answer expected next, so the marker has to be set again.
  value = 9;
  EXPECT_EQ(table_.IsStreamingActive(parms_, &value), 0);
  EXPECT_EQ(value, 1);
  // A null output pointer is tolerated: the callbacks still report success.
  EXPECT_EQ(table_.NeedsReset(parms_, nullptr), 0);
  EXPECT_EQ(table_.IsStreamingEnabled(parms_, nullptr), 0);
  EXPECT_EQ(table_.IsStreamingActive(parms_, nullptr), 0);
  EXPECT_EQ(table_.EnableStreaming(parms_, 0), 0);
  EXPECT_EQ(table_.SetStreamingCallback(parms_, nullptr, nullptr), 0);
  uint32_t samples = 0;
  // The sample count is fixed, so it is given even without an instance.
  EXPECT_EQ(table_.StartPushAudio(parms_, nullptr, 0, 1.0f, 0, 0, 0, 0, &samples), 0);
  EXPECT_EQ(samples, 1024u);
  EXPECT_EQ(table_.StartPushAudio(parms_, nullptr, 0, 1.0f, 0, 0, 0, 0, nullptr), 0);
}

TEST_F(PluginEntryTest, NoExceptionReachesTheHost) {
  // The two failures take different ways out: Startup's is a std::exception whose text reaches the
  // log, SetupDialog's is a plain int with no text to show. The host sees the same error code for
  // both.
  services_.throwOnStart = true;
  services_.throwOnSetup = true;
  tmPluginInfo info{};
  EXPECT_EQ(table_.Startup(parms_, &info), tmResult_ErrorUnsupported);
  EXPECT_EQ(table_.SetupDialog(parms_, nullptr), tmResult_ErrorUnsupported);
  EXPECT_TRUE(log_.Contains("Startup: exception \"update checker exploded\"", "main"));
  EXPECT_TRUE(log_.Contains("SetupDialog: unknown exception", "main"));
}

}  // namespace
}  // namespace Glasswing
