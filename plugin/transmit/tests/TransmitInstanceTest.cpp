/*
 * Drives a transmit instance through construction, start, frame pushes, phone control events, stop
 * and destruction, with a simulated host, recording encoders and a clock that moves only when a
 * test advances it. A pushed frame passes checks for activity, phone, format, size and row bytes
 * before it configures the encoder and is encoded, and a copy may be cached for later replay.
 * Results are read from three places: the captured log, the records kept per created encoder, and
 * the controls sent over the hub's simulated network. Time limits are tested by advancing the
 * clock between pushes, so the order of advance and push decides what a test proves. Instances
 * made by one harness share its hub and pacer, and the global last pusher outlives a stop.
 */
#include "transmit/TransmitInstance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/OutputLatency.h"
#include "foundation/Timecode.h"
#include "oslog/OsLog.h"
#include "transmit/SharedTransport.h"
#include "transmit/tests/InstanceHarness.h"

namespace Glasswing {
namespace {

using Testing::InstanceHarness;
using Testing::SentControl;

// Ticks in one second of the host's time base. It divides exactly by the rates used below: kTps /
// 30 is 8,467,200,000 and kTps / 60 is 4,233,600,000, so comparisons on tick counts need no
// tolerance.
constexpr int64_t kTps = 254'016'000'000;
constexpr int32_t kStopped = tmPlayMode_Stopped;
constexpr int32_t kPlaying = tmPlayMode_Playing;
constexpr int32_t kScrubbing = tmPlayMode_Scrubbing;
constexpr uint8_t kTimecodeOpcode = 0x45;

// Takes ints so that payloads can be written as plain literals; each is cut to its low byte, so
// values must stay within 0 to 255 to compare as written.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Member order matters: C++ destroys members in reverse, so the instance goes before the harness
// whose host and hub it uses, and the log sink goes last and can still capture lines written
// during teardown.
class TransmitInstanceTest : public ::testing::Test {
 protected:
  // A destructor body runs before any member is destroyed, so the instance releases its suites and
  // leaves the hub while both still exist. A test that has already reset the instance makes this a
  // no-op.
  ~TransmitInstanceTest() override { instance.reset(); }

  // Started, with a promoted phone (as far as the frame path can tell).
  TransmitInstance& StartedWithPhone() {
    h.PhoneKnown(true);
    instance = h.Make();
    instance->Start();
    return *instance;
  }

  // Payload of control 0x16, all little-endian: width and height as 16-bit values, then the frame
  // rate as a 32-bit float. For example 00 0f 70 08 00 00 f0 41 reads as 3840, 2160 and 30.0.
  std::vector<SentControl> SourceChanges() const { return h.hub.net.SentWith(0x16); }

  OsLog::CaptureSink log;
  InstanceHarness h;
  std::unique_ptr<TransmitInstance> instance;
};

// ---- Life cycle and suites ----

TEST_F(TransmitInstanceTest, SecondStartAcquiresNothingAgainAndDestructionReleasesAll) {
  instance = h.Make();
  instance->Start();
  instance->Start();
  // A reference, not a copy, so the checks after the reset below see the releases made by the
  // destructor.
  const auto& broker = h.host.Broker();
  EXPECT_EQ(broker.CountsFor(kPrPPixSuiteName, 1).acquired, 1);
  EXPECT_EQ(broker.CountsFor(kPrSequenceInfoSuiteName, 6).acquired, 1);
  EXPECT_EQ(broker.CountsFor(kPrPlaymodAudioSuiteName, 4).acquired, 1);
  // Only a GPU transmit format asks for the GPU device suite.
  EXPECT_EQ(broker.CountsFor(kPrGpuDeviceSuiteName, 2).acquired, 0);
  // The start line is logged by both calls although the second acquires nothing. Stop differs: its
  // second call logs nothing.
  EXPECT_EQ(log.Count("Start()", "transmit"), 2u);

  instance->Stop();
  instance->Stop();
  EXPECT_EQ(log.Count("Stop()", "transmit"), 1u);
  EXPECT_FALSE(instance->IsActive());
  // Suites stay acquired until destruction.
  EXPECT_EQ(h.host.OutstandingSuites(), 3);

  // The three suites still held are PPix, sequence info and playmod audio. Destruction must give
  // back each exactly once; a surplus release would show up as unbalanced.
  instance.reset();
  EXPECT_EQ(h.host.OutstandingSuites(), 0);
  EXPECT_EQ(broker.Totals().unbalancedReleases, 0);
  EXPECT_TRUE(log.Contains("ReleaseSuites done", "transmit"));
  EXPECT_TRUE(log.Contains("TransmitInstance destroyed", "transmit"));
}

TEST_F(TransmitInstanceTest, GpuTransmitFormatAlsoAcquiresTheDeviceSuite) {
  instance = h.Make(kPrPixelFormatGpuBgra16f);
  instance->Start();
  EXPECT_EQ(h.host.Broker().CountsFor(kPrGpuDeviceSuiteName, 2).acquired, 1);
  EXPECT_TRUE(log.Contains("[gpu-probe] acquire_device_suite err=0 available=1"));
  instance.reset();
  EXPECT_EQ(h.host.OutstandingSuites(), 0);
}

// A second Start without a Stop in between retries just the suite that is missing. The other two
// were acquired the first time, so their counts must stay at 1, or destruction would leave suites
// outstanding.
TEST_F(TransmitInstanceTest, FailedSuiteIsAskedForAgainWithoutDoubleAcquires) {
  h.host.Broker().FailAcquire(kPrPPixSuiteName, 1, kSPSuiteNotFoundError);
  h.PhoneKnown(true);
  instance = h.Make();
  instance->Start();
  // Without the PPix suite no frame is read, and none can be given back.
  PPixHand frame = h.Frame(64, 64, 1);
  InstanceHarness::Push(*instance, {frame}, 0, kPlaying);
  EXPECT_TRUE(h.encoders.Record(0)->Frames().empty());
  EXPECT_EQ(h.host.PPix().GetCounts().disposed, 0);
  // The instance has no PPix suite to dispose with, so the handle is still live after the push and
  // the test has to free it itself.
  h.host.PPix().Dispose(frame);

  h.host.Broker().ClearFailures();
  instance->Start();
  const auto& broker = h.host.Broker();
  EXPECT_EQ(broker.CountsFor(kPrPPixSuiteName, 1).acquired, 1);
  EXPECT_EQ(broker.CountsFor(kPrSequenceInfoSuiteName, 6).acquired, 1);
  EXPECT_EQ(broker.CountsFor(kPrPlaymodAudioSuiteName, 4).acquired, 1);
  instance.reset();
  EXPECT_EQ(h.host.OutstandingSuites(), 0);
}

// Without an encoder the constructor gives up before it registers, so the hub is never started and
// the pipeline stays null. The destructor must cope with this state and skips its usual log line.
TEST_F(TransmitInstanceTest, NoEncoderLeavesADormantUnregisteredInstance) {
  h.encoders.FailCreation(true);
  instance = h.Make();
  EXPECT_EQ(instance->Pipeline(), nullptr);
  EXPECT_TRUE(
      log.Contains("TransmitInstance: encoder factory returned null — dormant", "transmit"));
  EXPECT_FALSE(log.Contains("acquire: instance=", "shared"));
  EXPECT_FALSE(h.hub.hub->Started());
  instance.reset();
  EXPECT_FALSE(log.Contains("TransmitInstance destroyed"));
}

// Registration and activity are separate states: construction registers with the hub and starts
// it, Start and Stop toggle activity, and destruction ends the registration.
TEST_F(TransmitInstanceTest, ConstructionRegistersWithTheHub) {
  instance = h.Make();
  EXPECT_TRUE(h.hub.hub->Started());
  EXPECT_FALSE(h.hub.hub->IsAnyInstanceActive());
  instance->Start();
  EXPECT_TRUE(h.hub.hub->IsAnyInstanceActive());
  instance->Stop();
  EXPECT_FALSE(h.hub.hub->IsAnyInstanceActive());
  instance.reset();
  EXPECT_TRUE(log.Contains("release: instance=", "shared"));
}

struct FrameRateCase {
  // Used as the trace label, so a failure in the loop names the rate that caused it.
  const char* name;
  int64_t ticksPerFrame;
  // The whole rate expected after rounding to nearest and limiting to the range 1 to 240.
  int fps;
};

// The rate is ticks per second divided by ticks per frame, then rounded: 254,016,000,000 /
// 10,594,584,000 is 23.976, which gives 24. At the edges, one frame per second stays 1, and kTps /
// 250 means 250 fps, which is limited to 240.
TEST_F(TransmitInstanceTest, SetVideoFrameRateTableAtTheHostTimeBase) {
  instance = h.Make();
  const FrameRateCase cases[] = {
      {"23.976", 10'594'584'000, 24}, {"29.97", 8'475'667'200, 30},
      {"59.94", 4'237'833'600, 60},   {"24", 10'584'000'000, 24},
      {"below 1.5 fps", kTps, 1},     {"above 240.5", kTps / 250, 240},
  };
  for (const FrameRateCase& c : cases) {
    SCOPED_TRACE(c.name);
    instance->SetVideoFrameRate(c.ticksPerFrame);
    EXPECT_EQ(instance->FrameRate(), c.fps);
    EXPECT_EQ(instance->TicksPerSecond(), kTps);
    // The exact tick length is kept next to the rounded rate. Deriving it back from 24 fps would
    // turn 23.976 into a different frame length and drift against the sequence.
    EXPECT_EQ(instance->TicksPerFrame(), c.ticksPerFrame);
  }
  EXPECT_TRUE(log.Contains("SetVideoFrameRate: 10594584000 ticks/frame → 23.976 → 24 fps"));
  // The time suite is given back after each query.
  EXPECT_EQ(h.host.Broker().CountsFor(kPrTimeSuiteName, 1).Outstanding(), 0);
  // One query per table row: the time base is asked for on each call and not remembered from the
  // one before.
  EXPECT_EQ(h.host.Time().Calls(), 6);
}

TEST_F(TransmitInstanceTest, SetVideoFrameRateKeepsThePreviousRateOnFailures) {
  instance = h.Make();
  // Zero ticks cannot be divided by, so the call returns early and leaves the initial 30 fps.
  instance->SetVideoFrameRate(0);
  EXPECT_EQ(instance->FrameRate(), 30);
  EXPECT_TRUE(log.Contains("SetVideoFrameRate: ticksPerFrame=0 — keeping fallback 30 fps"));

  instance->SetVideoFrameRate(4'233'600'000);  // 60
  h.host.Time().SetTicksPerSecond(0);
  // 8,467,200,000 ticks would mean 30 fps. The rate staying at 60 therefore shows that the failed
  // call changed nothing, neither the rate nor the ticks per frame.
  instance->SetVideoFrameRate(8'467'200'000);
  EXPECT_EQ(instance->FrameRate(), 60);
  EXPECT_EQ(instance->TicksPerFrame(), 4'233'600'000);
  EXPECT_TRUE(log.Contains("SetVideoFrameRate: GetTicksPerSecond returned 0"));

  h.host.Broker().FailAcquire(kPrTimeSuiteName, 1, kSPSuiteNotFoundError);
  instance->SetVideoFrameRate(8'467'200'000);
  EXPECT_EQ(instance->FrameRate(), 60);
  EXPECT_TRUE(log.Contains("SetVideoFrameRate: AcquireSuite(Time) failed err="));
  // Covers each way out of the call: the success and the zero time base both acquired the suite
  // and must have released it, while the failed acquire has nothing to release.
  EXPECT_EQ(h.host.Broker().CountsFor(kPrTimeSuiteName, 1).Outstanding(), 0);
}

TEST_F(TransmitInstanceTest, AudioFormatFallsBackTo48kStereo) {
  instance = h.Make();
  EXPECT_EQ(instance->AudioSampleRate(), 48000u);
  // The fraction is cut off, not rounded: 44100.9 becomes 44100. Rounding would give 44101.
  instance->SetAudioFormat(44100.9f, 6);
  EXPECT_EQ(instance->AudioSampleRate(), 44100u);
  EXPECT_EQ(instance->AudioChannelCount(), 6u);
  // A zero rate and a zero channel count are each replaced by their default, and the log line
  // shows the values in effect rather than the ones passed in.
  instance->SetAudioFormat(0.0f, 0);
  EXPECT_EQ(instance->AudioSampleRate(), 48000u);
  EXPECT_EQ(instance->AudioChannelCount(), 2u);
  EXPECT_TRUE(log.Contains("SetAudioFormat rate=48000 ch=2"));
}

// Freezing with no phone declares 0, since there is no remote picture to wait for; the log still
// names the value that would have applied. With a phone, the estimate is looked up by the phone's
// cap and the frame rate.
TEST_F(TransmitInstanceTest, FrozenOutputLatencyNeedsAPhone) {
  instance = h.Make();
  instance->SetVideoFrameRate(kTps / 30);
  instance->FreezeOutputLatency(1920, 1080);
  EXPECT_EQ(instance->FrozenOutputLatency(), 0);
  EXPECT_TRUE(log.Contains("[latency] declared ms=0 (no phone connected; would be"));

  h.PhoneKnown(true);
  h.hub.hub->SetClientMaxShortSide(720);
  instance->FreezeOutputLatency(1920, 1080);
  // The phone's cap of 720 is smaller than the source's short side of 1080, so the 720 bucket
  // applies. Reading the expected value from the same shared table keeps the test independent of
  // the numbers stored there.
  const OutputLatency::Estimate expected = OutputLatency::Shared().Lookup(720, 30.0);
  // Milliseconds become ticks: kTps / 1000 is exactly 254,016,000 ticks per millisecond, so
  // dividing first loses nothing.
  EXPECT_EQ(instance->FrozenOutputLatency(), kTps / 1000 * expected.ms);
  EXPECT_TRUE(log.Contains("bucket=720 fps=30.00"));
}

// ---- The video frame path ----

TEST_F(TransmitInstanceTest, EveryHandleIsDisposedAndOnlyTheFirstEncoded) {
  // The pushed list holds alternatives for one moment, so just its first entry is encoded. The
  // instance still owns the rest and must dispose each non-null handle once, or the host would
  // leak frames.
  TransmitInstance& inst = StartedWithPhone();
  InstanceHarness::Push(
      inst, {h.Frame(64, 48, 0x11), nullptr, h.Frame(64, 48, 0x22), h.Frame(64, 48, 0x33)}, 0,
      kPlaying);
  const auto counts = h.host.PPix().GetCounts();
  EXPECT_EQ(counts.created, 3);
  EXPECT_EQ(counts.disposed, 3);
  EXPECT_EQ(counts.live, 0);
  EXPECT_EQ(counts.badDisposes, 0);
  // One read for three frames: pixels of the frames that are not encoded are never fetched.
  EXPECT_EQ(counts.pixelReads, 1);
  const auto frames = h.encoders.Record(0)->Frames();
  ASSERT_EQ(frames.size(), 1u);
  // The low byte of the first pixel carries the harness's fill value, which tells the frames
  // apart. The stride below is 64 pixels times 4 bytes, 256.
  EXPECT_EQ(frames[0].firstPixel & 0xFF, 0x11u);
  EXPECT_EQ(frames[0].width, 64);
  EXPECT_EQ(frames[0].stride, 256);
}

// Ownership passes with the push whatever the state: the first push meets a stopped instance, the
// second an active one with no phone. Both must dispose their frames, and neither may configure
// the encoder.
TEST_F(TransmitInstanceTest, FramesAreOnlyDisposedWhileInactiveOrWithoutAPhone) {
  instance = h.Make();
  instance->Start();
  instance->Stop();
  InstanceHarness::Push(*instance, {h.Frame(64, 48, 1), h.Frame(64, 48, 2)}, 0, kPlaying);
  instance->Start();
  InstanceHarness::Push(*instance, {h.Frame(64, 48, 3)}, 0, kPlaying);  // no phone
  EXPECT_EQ(h.host.PPix().GetCounts().live, 0);
  EXPECT_TRUE(h.encoders.Record(0)->Frames().empty());
  EXPECT_TRUE(h.encoders.Record(0)->Configures().empty());
}

TEST_F(TransmitInstanceTest, FirstFrameConfiguresAtThePhonesCap) {
  TransmitInstance& inst = StartedWithPhone();
  // The cap is a little-endian 16-bit value: 0x38, 0x04 is 0x0438, or 1080. The instance stores
  // it, forwards it to the hub's client settings and answers with control 0x0F, whose payload is
  // the opcode being acknowledged.
  const uint8_t cap1080[] = {0x38, 0x04};
  inst.OnControlEvent(0x07, cap1080, sizeof cap1080);
  EXPECT_EQ(inst.MaxShortSide(), 1080);
  EXPECT_EQ(h.hub.hub->GetClientSettings().maxShortSide, 1080);
  EXPECT_EQ(h.hub.net.SentWith(0x0F), (std::vector<SentControl>{{0x0F, {0x07}}}));

  // The short side, 2160, exceeds the cap of 1080, so both sides are halved to 1920x1080 and the
  // aspect ratio is kept.
  h.PushOne(inst, 3840, 2160, 1, 0, kPlaying);
  const auto configures = h.encoders.Record(0)->Configures();
  ASSERT_EQ(configures.size(), 1u);
  EXPECT_EQ(configures[0].width, 1920);
  EXPECT_EQ(configures[0].height, 1080);
  EXPECT_EQ(configures[0].bitrate, 150'000'000u);
  EXPECT_EQ(configures[0].fps, 30);
  // The phone is told the source size, not the encoded one, at once.
  EXPECT_EQ(
      SourceChanges(),
      (std::vector<SentControl>{{0x16, Bytes({0x00, 0x0f, 0x70, 0x08, 0x00, 0x00, 0xf0, 0x41})}}));
  // The pacer runs at twice the encoder's 150 Mbit/s.
  EXPECT_EQ(h.hub.hub->GetPacer().Bitrate(), 300'000'000u);
  EXPECT_EQ(h.encoders.Record(0)->Frames().size(), 1u);
}

// Small size changes must not restart the encoder. Against the configured 1920x1080, 1900x1070
// differs by about 1 % on each side and is ignored, while 1800 is 120 pixels or 6.25 % narrower
// and reconfigures. One side over the limit is enough.
TEST_F(TransmitInstanceTest, ReconfiguresOnlyBeyondFivePercentOrAnotherRate) {
  TransmitInstance& inst = StartedWithPhone();
  h.PushOne(inst, 1920, 1080, 1, 0, kPlaying);
  h.clock.AdvanceMs(33);
  h.PushOne(inst, 1900, 1070, 1, 0, kPlaying);  // within 5 %
  EXPECT_EQ(h.encoders.Record(0)->Configures().size(), 1u);
  h.clock.AdvanceMs(33);
  h.PushOne(inst, 1800, 1080, 1, 0, kPlaying);  // 6.25 % narrower
  auto configures = h.encoders.Record(0)->Configures();
  ASSERT_EQ(configures.size(), 2u);
  EXPECT_EQ(configures[1].width, 1800);
  EXPECT_EQ(configures[1].height, 1080);
  // The in-place reconfigure forces a keyframe.
  const auto frames = h.encoders.Record(0)->Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_TRUE(frames[2].keyframe);

  // The size stays at 1800x1080, so the frame rate alone causes the third configure, and it does
  // so on the next push rather than inside this call.
  inst.SetVideoFrameRate(kTps / 60);
  h.clock.AdvanceMs(33);
  h.PushOne(inst, 1800, 1080, 1, 0, kPlaying);
  configures = h.encoders.Record(0)->Configures();
  ASSERT_EQ(configures.size(), 3u);
  EXPECT_EQ(configures[2].fps, 60);
}

TEST_F(TransmitInstanceTest, SourceChangeIsAnnouncedAfterHalfASecond) {
  TransmitInstance& inst = StartedWithPhone();
  h.PushOne(inst, 1920, 1080, 1, 0, kPlaying);
  ASSERT_EQ(SourceChanges().size(), 1u);  // promoted by the first configure

  // 1900x1070 stays within the encoder's tolerance, so only the debounce can announce it. Pushed
  // for 400 ms and then changed back: nothing.
  for (int ms = 0; ms <= 400; ms += 40) {
    h.PushOne(inst, 1900, 1070, 1, 0, kPlaying);
    h.clock.AdvanceMs(40);
  }
  h.PushOne(inst, 1920, 1080, 1, 0, kPlaying);
  EXPECT_EQ(SourceChanges().size(), 1u);

  // Held for 500 ms: one announcement.
  h.clock.AdvanceMs(1000);
  // Pushes run from 0 to 600 ms, past the 500 ms mark, so the later ones also prove that an
  // announced size is not announced again.
  for (int ms = 0; ms <= 600; ms += 50) {
    h.PushOne(inst, 1900, 1070, 1, 0, kPlaying);
    h.clock.AdvanceMs(50);
  }
  const auto changes = SourceChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].payload, Bytes({0x6c, 0x07, 0x2e, 0x04, 0x00, 0x00, 0xf0, 0x41}));
  EXPECT_EQ(log.Count("SendControl: kSourceChanged 1900x1070 @ 30 fps"), 1u);
  EXPECT_EQ(h.encoders.Record(0)->Configures().size(), 1u);
}

// The check compares row bytes with width times 4 before the encoder is touched, so a refused
// frame neither configures nor encodes. It is still disposed, and the repeated refusal is logged
// once.
TEST_F(TransmitInstanceTest, RowsShorterThanFourTimesTheWidthAreRefused) {
  TransmitInstance& inst = StartedWithPhone();
  // 64 pixels need 256 bytes a row; the host's rows have 200. Encoding them would read past the
  // host's buffer.
  InstanceHarness::Push(inst, {h.Frame(64, 48, 1, 200)}, 0, kPlaying);
  InstanceHarness::Push(inst, {h.Frame(64, 48, 1, 200)}, 0, kPlaying);
  EXPECT_TRUE(h.encoders.Record(0)->Frames().empty());
  EXPECT_TRUE(h.encoders.Record(0)->Configures().empty());
  EXPECT_EQ(log.Count("PushVideo: row bytes 200 do not cover 64 BGRA pixels (256 bytes); dropping "
                      "frame"),
            1u);
  EXPECT_EQ(h.host.PPix().GetCounts().live, 0);
  // Padded rows are fine.
  InstanceHarness::Push(inst, {h.Frame(64, 48, 1, 320)}, 0, kPlaying);
  ASSERT_EQ(h.encoders.Record(0)->Frames().size(), 1u);
  EXPECT_EQ(h.encoders.Record(0)->Frames()[0].stride, 320);
}

TEST_F(TransmitInstanceTest, UnsupportedFormatsAreReportedOncePerFormat) {
  TransmitInstance& inst = StartedWithPhone();
  constexpr PrPixelFormat kYuv = 0x79757679;  // "yvuy"
  InstanceHarness::Push(inst, {h.Frame(64, 48, 1, 0, kYuv)}, 0, kPlaying);
  InstanceHarness::Push(inst, {h.Frame(64, 48, 1, 0, kYuv)}, 0, kPlaying);
  // The log spells the format from the highest byte down, giving 'yuvy', while the bytes in
  // little-endian memory order read "yvuy". Both mean the same number.
  const std::string line =
      "PushVideo: unsupported pixel format 0x79757679 'yuvy' (wanted 'bgra'); dropping frame";
  EXPECT_EQ(log.Count(line), 1u);
  // An accepted frame clears the remembered format, so the next unsupported one is news again and
  // brings the count to 2.
  h.PushOne(inst, 64, 48, 1, 0, kPlaying);
  InstanceHarness::Push(inst, {h.Frame(64, 48, 1, 0, kYuv)}, 0, kPlaying);
  EXPECT_EQ(log.Count(line), 2u);
  EXPECT_EQ(h.encoders.Record(0)->Frames().size(), 1u);
}

// Each side must be at least 16, tested separately with 15x100 and 100x15. A frame with no pixel
// pointer ends the same way. None of them may announce a source size, or the phone would prepare
// for a picture that never comes.
TEST_F(TransmitInstanceTest, FramesOfFifteenPixelsOrLessAreDroppedSilently) {
  TransmitInstance& inst = StartedWithPhone();
  h.PushOne(inst, 15, 100, 1, 0, kPlaying);
  h.PushOne(inst, 100, 15, 1, 0, kPlaying);
  HostKit::FrameSpec noPixels;
  noPixels.width = 64;
  noPixels.height = 64;
  noPixels.withPixels = false;
  InstanceHarness::Push(inst, {h.host.PPix().Create(noPixels)}, 0, kPlaying);
  EXPECT_TRUE(h.encoders.Record(0)->Frames().empty());
  EXPECT_TRUE(SourceChanges().empty());
  h.PushOne(inst, 16, 16, 1, 0, kPlaying);
  EXPECT_EQ(h.encoders.Record(0)->Frames().size(), 1u);
}

TEST_F(TransmitInstanceTest, StalledEncoderSessionIsReallyRebuilt) {
  TransmitInstance& inst = StartedWithPhone();
  // Holding this reference keeps the old pipeline's memory in use, so the new one cannot land at
  // the same address and make the inequality check below fail by chance.
  const std::shared_ptr<EncoderPipeline> first = inst.Pipeline();
  h.PushOne(inst, 640, 360, 1, 0, kPlaying);
  // Set on the running encoder's record so that the test can see the codec carried over to the
  // replacement. A rebuilt session with another codec would send the phone a stream it did not ask
  // for.
  h.encoders.Record(0)->codec = IHardwareEncoder::Codec::H264;  // the phone's codec
  // Silences the existing encoder but not those made later, so the replacement can prove itself by
  // producing output.
  h.encoders.SetSilent(true, /*later=*/false);
  // Fed every 33 ms with no output: more than 3 s later the session is rebuilt.
  for (int ms = 33; ms <= 3100; ms += 33) {
    h.clock.AdvanceMs(33);
    h.PushOne(inst, 640, 360, 1, 0, kPlaying);
  }
  EXPECT_EQ(log.Count("encoder stall: no output for ", "transmit"), 1u);
  EXPECT_TRUE(log.Contains("rebuilding session 640x360 @ 30 fps"));
  ASSERT_EQ(h.encoders.Created(), 2u);
  auto fresh = h.encoders.Record(1);
  const auto configures = fresh->Configures();
  ASSERT_EQ(configures.size(), 1u);
  EXPECT_EQ(configures[0].width, 640);
  EXPECT_EQ(configures[0].height, 360);
  EXPECT_EQ(configures[0].bitrate, 150'000'000u);
  EXPECT_EQ(fresh->codec, IHardwareEncoder::Codec::H264);
  // The stalled session is gone, and the next frames go to the new one, a keyframe first.
  EXPECT_EQ(h.encoders.Record(0)->Shutdowns(), 1);
  EXPECT_NE(inst.Pipeline(), first);
  // Both counts are taken before one more push: the old encoder must gain nothing and the new one
  // exactly one frame.
  const size_t stalledFrames = h.encoders.Record(0)->Frames().size();
  const size_t freshFrames = fresh->Frames().size();
  ASSERT_GE(freshFrames, 1u);
  EXPECT_TRUE(fresh->Frames()[0].keyframe);
  h.clock.AdvanceMs(33);
  h.PushOne(inst, 640, 360, 1, 0, kPlaying);
  EXPECT_EQ(h.encoders.Record(0)->Frames().size(), stalledFrames);
  EXPECT_EQ(fresh->Frames().size(), freshFrames + 1);
  // The new session produces output: no second rebuild.
  for (int i = 0; i < 200; ++i) {
    h.clock.AdvanceMs(33);
    h.PushOne(inst, 640, 360, 1, 0, kPlaying);
  }
  EXPECT_EQ(h.encoders.Created(), 2u);
}

// Counterpart of the stall test: six seconds of frames with output, twice the limit, must leave
// the first session in place.
TEST_F(TransmitInstanceTest, EncoderWithOutputIsNeverRebuilt) {
  TransmitInstance& inst = StartedWithPhone();
  for (int ms = 0; ms <= 6000; ms += 33) {
    h.PushOne(inst, 640, 360, 1, 0, kPlaying);
    h.clock.AdvanceMs(33);
  }
  EXPECT_EQ(h.encoders.Created(), 1u);
  EXPECT_FALSE(log.Contains("encoder stall"));
}

TEST_F(TransmitInstanceTest, TimedFramesPostTheSequenceTimecode) {
  // The timeline starts at one hour, 3600 * kTps. Frame 90 at 30 fps lies 3 s in, so the label
  // sent is 01:00:03:00. The id must match the one given to SetTimelineId, or the sequence is not
  // found.
  h.host.SequenceInfo().SetTimeline(7, HostKit::TimelineInfo{kTps / 30, 3600 * kTps, false});
  TransmitInstance& inst = StartedWithPhone();
  inst.SetTimelineId(7);
  inst.SetVideoFrameRate(kTps / 30);
  h.PushOne(inst, 64, 48, 1, 90 * (kTps / 30), kPlaying);
  ASSERT_TRUE(h.hub.net.WaitForSent(kTimecodeOpcode, 1));
  const auto sent = h.hub.net.SentWith(kTimecodeOpcode);
  uint32_t pts = 0;
  Timecode tc;
  ASSERT_TRUE(DecodeTimecode(sent[0].payload.data(), sent[0].payload.size(), pts, tc));
  EXPECT_EQ(tc.hours, 1);
  EXPECT_EQ(tc.minutes, 0);
  EXPECT_EQ(tc.seconds, 3);
  EXPECT_EQ(tc.frames, 0);
  EXPECT_FALSE(tc.readoutHidden);
  // The timecode carries the low 32 bits of the encoded frame's pts, which lets the receiver pair
  // the label with its picture.
  EXPECT_EQ(pts, static_cast<uint32_t>(h.encoders.Record(0)->Frames()[0].pts));
  EXPECT_TRUE(log.Contains("fps=30 non-drop start=01:00:00:00 inTime="));
}

// The sequence settings are cached for a second. The loop pushes at 0, 33 and so on up to 957 ms
// and leaves the clock at 990; another 20 ms makes 1010, and the next push asks the host again.
TEST_F(TransmitInstanceTest, SequenceIsAskedAtMostOnceASecond) {
  h.host.SequenceInfo().SetTimeline(7, HostKit::TimelineInfo{});
  TransmitInstance& inst = StartedWithPhone();
  inst.SetTimelineId(7);
  inst.SetVideoFrameRate(kTps / 30);
  for (int i = 0; i < 30; ++i) {
    h.PushOne(inst, 64, 48, 1, i * (kTps / 30), kPlaying);
    h.clock.AdvanceMs(33);
  }
  // 30 frames over 990 ms: one query; the next frame after a second asks again.
  EXPECT_EQ(h.host.SequenceInfo().GetCounts().frameRate, 1);
  h.clock.AdvanceMs(20);
  h.PushOne(inst, 64, 48, 1, 30 * (kTps / 30), kPlaying);
  EXPECT_EQ(h.host.SequenceInfo().GetCounts().frameRate, 2);
}

// An inTime of -1 marks a frame with no position in the sequence. While stopped, the last label is
// left standing; while scrubbing, it would be wrong for the picture shown, so a message hides it.
TEST_F(TransmitInstanceTest, ImmediateFramesHideTheReadoutOnlyWhileScrubbing) {
  h.host.SequenceInfo().SetTimeline(7, HostKit::TimelineInfo{});
  TransmitInstance& inst = StartedWithPhone();
  inst.SetTimelineId(7);
  h.PushOne(inst, 64, 48, 1, -1, kStopped);
  h.clock.AdvanceMs(100);
  h.PushOne(inst, 64, 48, 1, -1, kStopped);
  EXPECT_EQ(log.Count("immediate frame inTime=-1 mode=stopped"), 1u);

  h.clock.AdvanceMs(100);
  h.PushOne(inst, 64, 48, 1, -1, kScrubbing);
  ASSERT_TRUE(h.hub.net.WaitForSent(kTimecodeOpcode, 1));
  const auto sent = h.hub.net.SentWith(kTimecodeOpcode);
  ASSERT_EQ(sent.size(), 1u);  // the stopped frames posted nothing
  EXPECT_EQ(sent[0].payload.size(), kTimecodePayloadSize);
  // Count 9, then the pts, then a zero label with only the readout-hidden flag.
  EXPECT_EQ(sent[0].payload[0], 9);
  // Skips the count byte and the four bytes of pts, which leaves the five label bytes; the pts
  // varies and is not compared here.
  EXPECT_EQ(std::vector<uint8_t>(sent[0].payload.begin() + 5, sent[0].payload.end()),
            Bytes({0, 0, 0, 0, 0x02}));
  // A new mode logs at once; the count covers the frames since the previous line.
  EXPECT_EQ(log.Count("mode=scrubbing count=2 -> readout hidden"), 1u);

  // The same mode logs again only after more than 5 s.
  h.clock.AdvanceMs(5000);
  h.PushOne(inst, 64, 48, 1, -1, kScrubbing);
  EXPECT_EQ(log.Count("mode=scrubbing"), 1u);
  h.clock.AdvanceMs(2);
  h.PushOne(inst, 64, 48, 1, -1, kScrubbing);
  EXPECT_EQ(log.Count("mode=scrubbing count=2 -> readout hidden"), 2u);
}

// No timeline id is set, so there is no sequence to ask. The two pushes have different times,
// which shows that the single log line does not depend on the position.
TEST_F(TransmitInstanceTest, NoTimelineIsLoggedOnce) {
  TransmitInstance& inst = StartedWithPhone();
  h.PushOne(inst, 64, 48, 1, 0, kPlaying);
  h.PushOne(inst, 64, 48, 1, 100, kPlaying);
  EXPECT_EQ(log.Count("has no timeline — no timecode sent"), 1u);
  EXPECT_TRUE(h.hub.net.SentWith(kTimecodeOpcode).empty());
}

// The hub's pacer, stopped so that what is queued stays, breaks this instance's chain: a keyframe
// and five frames that depend on it fill the queue, and the sixth must be refused.
void BreakChain(SharedTransport& hub, const void* key) {
  Pacer& pacer = hub.GetPacer();
  // Frames left from an earlier call would fill the queue sooner and could change which frame is
  // refused, so each call starts from empty.
  pacer.ClearQueue();
  // The key ties the frames to one instance. The pacer tracks chains by key, so the break is seen
  // by the instance whose ChainKey was passed.
  pacer.EnqueueVideoFrame({{1, 2, 3}}, true, key);
  for (int i = 0; i < 5; ++i) pacer.EnqueueVideoFrame({{4, 5, 6}}, false, key);
}

TEST_F(TransmitInstanceTest, BrokenChainForcesAKeyframeAtMostEvery500Ms) {
  h.encoders.SetSilent(true, /*later=*/true);  // nothing of ours reaches the pacer
  TransmitInstance& inst = StartedWithPhone();
  h.PushOne(inst, 64, 48, 1, 0, kPlaying);
  // Comes after the first push, which needs a running hub to set up the encoder. From here the
  // pacer no longer drains, as BreakChain requires.
  h.hub.hub->Shutdown();
  auto record = h.encoders.Record(0);
  const std::string line = "Pacer dropped a referenced frame — forcing a keyframe";

  BreakChain(*h.hub.hub, inst.ChainKey());
  h.clock.AdvanceMs(33);
  h.PushOne(inst, 64, 48, 1, 0, kPlaying);
  EXPECT_EQ(log.Count(line), 1u);
  EXPECT_EQ(record->KeyframeRequests(), 1);

  // Broken again 100 ms later: left alone until 500 ms have passed, then acted on.
  BreakChain(*h.hub.hub, inst.ChainKey());
  h.clock.AdvanceMs(100);
  // The limit counts from the last forced keyframe, at 33 ms. This push is 100 ms after it, the
  // next 499 and the last exactly 500, which is enough. The break stays recorded meanwhile, so the
  // postponed keyframe is not lost.
  h.PushOne(inst, 64, 48, 1, 0, kPlaying);
  EXPECT_EQ(log.Count(line), 1u);
  h.clock.AdvanceMs(399);
  h.PushOne(inst, 64, 48, 1, 0, kPlaying);
  EXPECT_EQ(log.Count(line), 1u);
  h.clock.AdvanceMs(1);
  h.PushOne(inst, 64, 48, 1, 0, kPlaying);
  EXPECT_EQ(log.Count(line), 2u);
  EXPECT_EQ(record->KeyframeRequests(), 2);
}

// ---- Cached last frame and idle refresh ----

TEST_F(TransmitInstanceTest, PausedFrameIsReencodedOnAKeyframeRequestOncePerSecond) {
  // With the host paused no new frame will come to carry the keyframe, so the cached one is
  // encoded again. That needs an idle host and at least a second since the last refresh.
  TransmitInstance& inst = StartedWithPhone();
  h.PushOne(inst, 64, 48, 0x44, 0, kStopped);
  auto record = h.encoders.Record(0);
  ASSERT_EQ(record->Frames().size(), 1u);

  h.clock.AdvanceMs(400);
  inst.OnControlEvent(0x01, nullptr, 0);
  auto frames = record->Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].firstPixel & 0xFF, 0x44u);
  EXPECT_TRUE(frames[1].keyframe);
  EXPECT_EQ(log.Count("idle refresh: re-sent the paused 64x48 frame as a keyframe (phone asked "
                      "for an IDR)"),
            1u);

  // 500 ms after the refresh the host is still idle, but the once-a-second limit refuses the
  // request.
  h.clock.AdvanceMs(500);
  inst.OnControlEvent(0x01, nullptr, 0);
  EXPECT_EQ(record->Frames().size(), 2u);

  // Frames flowing: the next pushed frame serves the request.
  h.clock.AdvanceMs(1000);
  h.PushOne(inst, 64, 48, 0x45, 0, kStopped);
  h.clock.AdvanceMs(100);
  // The last refresh is 1600 ms old, so the limit no longer applies. The request is left alone
  // because a frame arrived just 100 ms ago; the third frame is that push.
  inst.OnControlEvent(0x01, nullptr, 0);
  EXPECT_EQ(record->Frames().size(), 3u);
}

// A receiver report makes the instance check for a broken chain. With the chain intact it must
// neither encode nor use up the once-a-second allowance, so the keyframe request at the same clock
// time still succeeds.
TEST_F(TransmitInstanceTest, ReceiverReportAloneDoesNotReencode) {
  TransmitInstance& inst = StartedWithPhone();
  h.PushOne(inst, 64, 48, 0x44, 0, kStopped);
  h.clock.AdvanceMs(400);
  const std::vector<uint8_t> report(32, 0);
  inst.OnControlEvent(0x0E, report.data(), report.size());
  EXPECT_EQ(h.encoders.Record(0)->Frames().size(), 1u);
  // The refresh time was not touched: a keyframe request right after is served.
  inst.OnControlEvent(0x01, nullptr, 0);
  EXPECT_EQ(h.encoders.Record(0)->Frames().size(), 2u);
}

// While paused, no push comes along to notice the broken chain, so the report is what triggers the
// repair. The hub is shut down first to keep the queue full, and the 400 ms make the host count as
// idle.
TEST_F(TransmitInstanceTest, ReceiverReportAfterABrokenChainReencodesThePausedFrame) {
  h.encoders.SetSilent(true, /*later=*/true);
  TransmitInstance& inst = StartedWithPhone();
  h.PushOne(inst, 64, 48, 0x46, 0, kStopped);
  h.hub.hub->Shutdown();
  BreakChain(*h.hub.hub, inst.ChainKey());
  h.clock.AdvanceMs(400);
  const std::vector<uint8_t> report(32, 0);
  inst.OnControlEvent(0x0E, report.data(), report.size());
  const auto frames = h.encoders.Record(0)->Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].firstPixel & 0xFF, 0x46u);
  EXPECT_TRUE(log.Contains(
      "idle refresh: re-sent the paused 64x48 frame as a keyframe (Pacer broke the chain)"));
}

TEST_F(TransmitInstanceTest, NoExactCopyLeavesTheKeyframeToTheNextPush) {
  // No output, so nothing waits in the pacer: queued video would force every copy.
  h.encoders.SetSilent(true, /*later=*/true);
  TransmitInstance& inst = StartedWithPhone();
  h.PushOne(inst, 64, 48, 0x44, 0, kPlaying);
  h.clock.AdvanceMs(100);
  // The cache still holds 0x44 while 0x45 is the picture on screen. Re-encoding the copy would
  // make the phone jump back one frame, so the request is left for the next push.
  h.PushOne(inst, 64, 48, 0x45, 0, kPlaying);  // within 250 ms: not copied
  EXPECT_FALSE(inst.HasLatestCachedFrame());
  h.clock.AdvanceMs(400);
  inst.OnControlEvent(0x01, nullptr, 0);
  EXPECT_EQ(h.encoders.Record(0)->Frames().size(), 2u);
  EXPECT_TRUE(log.Contains(
      "idle refresh: no exact copy of the paused frame — the IDR waits for the next push"));
}

// The cached copy is not the latest frame. While the host goes on playing, its next frame is the
// keyframe the phone needs: a nudge would step the playhead and stop the playback. Once frames
// have stopped coming for 300 ms, the host is prodded for a fresh one.
struct NewPhoneCase {
  // Counted from the second push, not from the frame that was cached. 300 ms is the point from
  // which the host counts as stopped.
  int64_t sinceLastPushMs;
  bool nudged;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NewPhoneCase. Without it, failures would show the parameter as raw bytes.
void PrintTo(const NewPhoneCase& c, std::ostream* out) {
  *out << c.sinceLastPushMs << " ms after the last push, " << (c.nudged ? "nudged" : "not nudged");
}
class NewPhoneAfterPlayedFramesTest : public TransmitInstanceTest,
                                      public ::testing::WithParamInterface<NewPhoneCase> {};

// With no phone, frames are still kept, at most one a second. The second frame comes after 100 ms
// and is not copied, so a phone that connects gets 0x51 at once as a keyframe, although 0x52 was
// the last one pushed.
TEST_P(NewPhoneAfterPlayedFramesTest, GetsTheFrameKeptWithoutItAndANudgeOnlyOncePlayingStopped) {
  instance = h.Make();
  instance->Start();
  h.PushOne(*instance, 64, 48, 0x51, 0, kPlaying);
  h.clock.AdvanceMs(100);
  h.PushOne(*instance, 64, 48, 0x52, 0, kPlaying);  // within the second: not copied
  EXPECT_EQ(log.Count("first frame kept with no phone connected: 64x48 (playing)"), 1u);
  EXPECT_TRUE(h.encoders.Record(0)->Frames().empty());
  // The last pusher is recorded even though nothing was encoded, so having a phone is no condition
  // for it.
  EXPECT_EQ(gLastVideoPusher.load(), instance.get());
  h.clock.AdvanceMs(GetParam().sinceLastPushMs);

  h.hub.net.Promote();
  const auto frames = h.encoders.Record(0)->Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].firstPixel & 0xFF, 0x51u);
  EXPECT_TRUE(frames[0].keyframe);
  EXPECT_TRUE(log.Contains("OnNewClient replay: cached 64x48 fresh IDR (up to 1 s old)"));
  // The re-encode configured the encoder and announced the size.
  EXPECT_EQ(SourceChanges().size(), 1u);
  // The two log lines exclude each other, so each case checks that one is present and the other
  // absent.
  EXPECT_EQ(log.Contains("new client nudge (initial frame)"), GetParam().nudged);
  EXPECT_EQ(log.Contains("new client while the host plays — no nudge"), !GetParam().nudged);
}

// 299 and 300 sit on either side of the limit, so a change from "at least" to "more than" would
// fail the 300 case.
INSTANTIATE_TEST_SUITE_P(SinceTheLastPush, NewPhoneAfterPlayedFramesTest,
                         ::testing::Values(NewPhoneCase{0, false}, NewPhoneCase{299, false},
                                           NewPhoneCase{300, true}, NewPhoneCase{2000, true}),
                         [](const ::testing::TestParamInfo<NewPhoneCase>& param) {
                           // Test name suffixes must be unique and made of letters, digits or
                           // underscores, which the bare number with its unit satisfies.
                           return std::to_string(param.param.sinceLastPushMs) + "ms";
                         });

// With no frame ever pushed there is nothing to replay and no playback to disturb, so the host is
// nudged at once.
TEST_F(TransmitInstanceTest, NewPhoneWithNothingCachedIsNudged) {
  instance = h.Make();
  instance->Start();
  h.hub.net.Promote();
  EXPECT_TRUE(log.Contains("OnNewClient replay: no cache, waiting on Premiere"));
  EXPECT_TRUE(log.Contains("new client nudge (initial frame)"));
}

TEST_F(TransmitInstanceTest, OnlyTheActiveInstanceReplaysToANewPhone) {
  instance = h.Make();
  // Encoder records are numbered by creation, so this instance owns record 1. Both instances hear
  // of the new phone through the shared hub, and the stopped one must stay quiet, or the phone
  // would get two streams.
  auto idle = h.Make();
  instance->Start();
  h.PushOne(*instance, 64, 48, 0x61, 0, kStopped);
  h.hub.net.Promote();
  EXPECT_TRUE(log.Contains("OnNewClient replay: inactive instance while another is live — skip"));
  // Marked exact because the frame was pushed while stopped and is therefore cached as the latest.
  EXPECT_TRUE(log.Contains("OnNewClient replay: cached 64x48 fresh IDR (exact)"));
  EXPECT_EQ(h.encoders.Record(0)->Frames().size(), 1u);
  EXPECT_TRUE(h.encoders.Record(1)->Frames().empty());
  idle.reset();
}

TEST_F(TransmitInstanceTest, SettingsResendIsOnlyForTheIdleLastPusher) {
  TransmitInstance& inst = StartedWithPhone();
  h.PushOne(inst, 64, 48, 0x71, 0, kStopped);
  h.clock.AdvanceMs(100);
  // 100 ms after the push the host does not count as idle. The further 200 ms reach the 300 ms at
  // which a resend is allowed.
  inst.ResendCachedFrameIfIdle("settings snapshot");
  EXPECT_EQ(h.encoders.Record(0)->Frames().size(), 1u);
  h.clock.AdvanceMs(200);
  inst.ResendCachedFrameIfIdle("settings snapshot");
  EXPECT_EQ(h.encoders.Record(0)->Frames().size(), 2u);
  EXPECT_TRUE(log.Contains("cached 64x48 frame re-sent as a keyframe (settings snapshot)"));

  auto other = h.Make();
  other->Start();
  // Active but never pushed to, so the picture on the phone belongs to the first instance and this
  // one must not replace it.
  other->ResendCachedFrameIfIdle("settings snapshot");
  EXPECT_TRUE(h.encoders.Record(1)->Frames().empty());
  other.reset();
}

// Frames are copied for the cache at most every quarter second while the host plays and the pacer
// keeps up; while the host is stopped, or a frame still waits to be sent, every frame is.
TEST_F(TransmitInstanceTest, WithinTheCacheIntervalAFrameIsCopiedOnlyWhileStoppedOrBehind) {
  h.encoders.SetSilent(true, true);  // the pushes themselves queue nothing
  TransmitInstance& inst = StartedWithPhone();
  Pacer& pacer = h.hub.hub->GetPacer();
  pacer.Stop();  // what is queued stays queued
  struct Case {
    const char* what;
    int32_t mode;
    size_t queued;  // video frames waiting in the pacer
    bool copied;
  };
  const Case cases[] = {
      {"playing", kPlaying, 0, false},
      {"stopped", kStopped, 0, true},
      {"playing behind one queued frame", kPlaying, 1, true},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the assertions are the same for all three.
    SCOPED_TRACE(c.what);
    pacer.ClearQueue();
    for (size_t i = 0; i < c.queued; ++i) {
      // Keyed by the case's address, not by the instance's chain key, so the queued frame counts
      // as waiting video without touching the instance's own chain.
      pacer.EnqueueVideoFrame(Pacer::Datagrams(1, Pacer::Datagram(64, 0)), true, &c);
    }
    h.clock.AdvanceMs(1000);  // a fresh interval: the first frame is copied in any case
    h.PushOne(inst, 64, 48, 0x10, 0, c.mode);
    ASSERT_TRUE(inst.HasLatestCachedFrame());
    h.clock.AdvanceMs(10);
    // Ten milliseconds is well within the 250 ms interval, so a copy here can come only from the
    // stopped mode or the waiting frame. HasLatestCachedFrame tells whether the cache matches the
    // newest push, not merely whether it holds something.
    h.PushOne(inst, 64, 48, 0x11, 0, c.mode);
    EXPECT_EQ(inst.HasLatestCachedFrame(), c.copied);
  }
}

// The last pusher's frame is what the phone shows, so it must survive a stop for later replays.
// The order of the two pushes makes `pusher` the last one; the other instance's copy is dropped
// when it stops.
TEST_F(TransmitInstanceTest, StopKeepsTheCacheOnlyForTheLastPusher) {
  TransmitInstance& pusher = StartedWithPhone();
  auto other = h.Make();
  other->Start();
  h.PushOne(*other, 64, 48, 0x81, 0, kStopped);
  h.PushOne(pusher, 64, 48, 0x82, 0, kStopped);
  EXPECT_EQ(gLastVideoPusher.load(), &pusher);
  ASSERT_TRUE(other->HasLatestCachedFrame());

  other->Stop();
  EXPECT_FALSE(other->HasLatestCachedFrame());
  pusher.Stop();
  EXPECT_TRUE(pusher.HasLatestCachedFrame());

  // Destroying another instance leaves the last pusher alone; destroying the pusher clears it.
  other.reset();
  EXPECT_EQ(gLastVideoPusher.load(), &pusher);
  instance.reset();
  // The global is a raw pointer, so the destructor has to clear it when it names the instance
  // being destroyed; otherwise later readers would follow a dangling pointer.
  EXPECT_EQ(gLastVideoPusher.load(), nullptr);
}

TEST_F(TransmitInstanceTest, GpuFramesAreNotCachedAndNotReadBack) {
  h.PhoneKnown(true);
  instance = h.Make(kPrPixelFormatGpuBgra32f);
  instance->Start();
  // An ordinary BGRA frame is accepted and cached even with a GPU transmit format, which gives the
  // GPU frame below something to outdate.
  h.PushOne(*instance, 64, 48, 0x91, 0, kStopped);
  ASSERT_TRUE(instance->HasLatestCachedFrame());
  InstanceHarness::Push(*instance, {h.Frame(64, 48, 0, 0, kPrPixelFormatGpuBgra32f)}, 0, kStopped);
  // The older copy no longer matches what the host shows, so it stops counting as the latest even
  // though the GPU frame could not be encoded.
  EXPECT_FALSE(instance->HasLatestCachedFrame());
  EXPECT_TRUE(log.Contains("[gpu-probe] GPU encode failed; no CPU readback fallback"));
  EXPECT_EQ(h.encoders.Record(0)->Frames().size(), 1u);
  EXPECT_EQ(h.host.PPix().GetCounts().live, 0);
}

// With a GPU transmit format the first frame's format is asked for before anything else, phone or
// not; a failed query is an error line. The 8-bit format does not ask.
TEST_F(TransmitInstanceTest, GpuTransmitFormatReportsAFailedFormatQueryOfTheFirstFrame) {
  const auto pushUnreadableFormat = [&](TransmitInstance& target) {
    HostKit::FrameSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.format = kPrPixelFormatGpuBgra16f;
    // The frame exists and can be disposed, but asking for its format returns this error, so the
    // test reaches the failed query and nothing else.
    spec.formatError = kPrSuiteErrorNotSupported;
    InstanceHarness::Push(target, {h.host.PPix().Create(spec)}, 0, kStopped);
  };
  instance = h.Make(kPrPixelFormatGpuBgra16f);
  instance->Start();
  pushUnreadableFormat(*instance);
  EXPECT_EQ(log.Count("[gpu-probe] GetPixelFormat failed err=-5", "transmit"), 1u);
  EXPECT_EQ(h.host.PPix().GetCounts().live, 0);

  // The new instance is built before the assignment destroys the old one, so both exist for a
  // moment. The log is not cleared, so the count staying at 1 shows that the 8-bit instance added
  // no line.
  instance = h.Make();
  instance->Start();
  pushUnreadableFormat(*instance);
  EXPECT_EQ(log.Count("[gpu-probe] GetPixelFormat failed", "transmit"), 1u);
  EXPECT_EQ(h.host.PPix().GetCounts().live, 0);
}

}  // namespace
}  // namespace Glasswing
