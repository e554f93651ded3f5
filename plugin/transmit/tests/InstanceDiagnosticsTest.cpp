// The instance's dormant diagnostics on the fake host: the push-to-decode benchmark, the alpha
// probe and the GPU frame path with its nested device access.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "encode/MockEncoder.h"
#include "foundation/PtsClock.h"
#include "oslog/OsLog.h"
#include "transmit/AlphaProbe.h"
#include "transmit/FrameBench.h"
#include "transmit/GpuDeviceAccess.h"
#include "transmit/TransmitInstance.h"
#include "transmit/tests/InstanceHarness.h"

namespace Glasswing::Testing {
namespace {

// Runs the transmit instance's diagnostics against a fake host and judges them largely by the log
// text they leave. An instance case builds a harness and an instance from it, starts the instance,
// marks the phone as known and then pushes frames. Results are read back from the captured log,
// the encoder records and the fake GPU suite's counters. FrameBench, ParseBenchAck, ProbeAlpha and
// GpuDeviceAccess are also driven directly, without an instance. Each log sink exists before the
// calls whose lines it must catch, and the harness must outlive the instance that borrows from it.
std::string Ptr(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

size_t CountLines(const OsLog::CaptureSink& log, const std::string& text) {
  return log.Count(text);
}

// Differs from InstanceHarness::Make in that the diagnostics and the encoder factory can be
// chosen. The options hold raw pointers to the harness's hub and clock, and the default factory
// captures the harness's encoder probe, so h must live longer than the returned instance.
std::unique_ptr<TransmitInstance> MakeInstance(InstanceHarness& h,
                                               TransmitInstance::DiagnosticsOptions diagnostics,
                                               PrPixelFormat transmitFormat = kPrPixelFormatBgra8,
                                               TransmitInstance::EncoderFactory factory = {}) {
  TransmitInstance::Options options;
  options.hub = h.hub.hub.get();
  options.clock = &h.clock;
  // An empty std::function tests as false, so leaving the factory out gives the harness's
  // recording encoders, whose records are then found through h.encoders.
  options.encoderFactory = factory ? std::move(factory) : h.encoders.Factory();
  options.transmitPixelFormat = transmitFormat;
  options.diagnostics = std::move(diagnostics);
  return std::make_unique<TransmitInstance>(h.host.BasicSuite(), std::move(options));
}

TransmitInstance::DiagnosticsOptions Switches(bool gpuBench, bool alphaProbe) {
  TransmitInstance::DiagnosticsOptions d;
  d.gpuBench = gpuBench;
  d.alphaProbe = alphaProbe;
  // Answers with an empty optional, so the tests built on these switches supply no stress value.
  d.stressSetting = [] { return std::optional<std::string>(); };
  return d;
}

// Delivers a text as control event 0x40, the way the acknowledgements reach the instance here: one
// length byte, then the characters without a terminator. "gpu-ack pts=7" is 13 characters, so the
// payload is 14 bytes starting with 13. The length is cast to one byte, so a text must stay within
// 255 characters.
void Marker(TransmitInstance& instance, const std::string& text) {
  std::vector<uint8_t> payload{static_cast<uint8_t>(text.size())};
  payload.insert(payload.end(), text.begin(), text.end());
  instance.OnControlEvent(0x40, payload.data(), payload.size());
}

// ---- Push-to-decode benchmark ----

TEST(FrameBench, FindsTheFirstEntryOfAPtsThatIsNotInTheFuture) {
  FrameBench bench;
  bench.Record(0x1'0000'0007ull, 500, false);  // kept as pts 7
  // A second entry for pts 7, since the pts above is cut to its low 32 bits. With now at 600 this
  // one, recorded at 900, lies in the future, so the lookup must pass it over and return the CPU
  // entry from 500.
  bench.Record(7, 900, true);
  bench.Record(8, 1000, true);
  ASSERT_TRUE(bench.Find(7, 600));
  EXPECT_EQ(bench.Find(7, 600)->timeUs, 500u);
  EXPECT_FALSE(bench.Find(7, 600)->gpu);
  EXPECT_FALSE(bench.Find(8, 999));  // recorded after now
  EXPECT_FALSE(bench.Find(9, 5000));
}

TEST(FrameBench, KeepsTheLast256Frames) {
  FrameBench bench;
  // Records one frame more than the ring holds, so pts 1 is overwritten while 2 and 257 survive.
  // Each entry's time equals its pts, and the lookups use a now of 10,000, later than any of them,
  // so a miss can only come from the overwriting.
  for (uint32_t pts = 1; pts <= FrameBench::kEntries + 1; ++pts) bench.Record(pts, pts, false);
  EXPECT_FALSE(bench.Find(1, 10'000));
  EXPECT_TRUE(bench.Find(2, 10'000));
  EXPECT_TRUE(bench.Find(FrameBench::kEntries + 1, 10'000));
}

TEST(FrameBench, ReadsThePhonesAcknowledgement) {
  struct Case {
    const char* text;
    std::optional<BenchAck> want;
  };
  // The pts must have digits and fit 32 bits: 4294967295 is the largest accepted, and one more is
  // refused instead of wrapping to 0. The decode time is optional, may follow other fields and
  // counts as 0 when missing or empty. The prefix is case-sensitive.
  const Case cases[] = {
      {"gpu-ack pts=123", BenchAck{123, 0}},
      {"gpu-ack pts=123 decode_us=4567", BenchAck{123, 4567}},
      {"gpu-ack pts=9 seq=2 decode_us=31 more", BenchAck{9, 31}},
      {"gpu-ack pts=7 decode_us=", BenchAck{7, 0}},
      {"gpu-ack pts=4294967295", BenchAck{4294967295u, 0}},
      {"gpu-ack pts=4294967296", std::nullopt},
      {"gpu-ack pts=99999999999999999999999", std::nullopt},
      {"gpu-ack pts=", std::nullopt},
      {"gpu-ack pts=x1", std::nullopt},
      {"gpu-ack pts", std::nullopt},
      {"GPU-ack pts=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<BenchAck> got = ParseBenchAck(c.text);
    // Stops the test on a mismatch, so that the block below can dereference c.want whenever got
    // holds a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->pts, c.want->pts) << c.text;
      EXPECT_EQ(got->phoneDecodeUs, c.want->phoneDecodeUs) << c.text;
    }
  }
}

// Follows one CPU frame from push to acknowledgement. The manual clock moves only where the test
// advances it, so the logged times are exact values and not ranges.
TEST(InstanceBenchmark, FramesAreStampedAndTheirOutputAndAcknowledgementLogged) {
  OsLog::CaptureSink log;
  InstanceHarness h;
  auto inst = MakeInstance(h, Switches(true, false));
  inst->Start();
  h.PhoneKnown(true);

  // The expected pts is the manual clock in microseconds, counted from the PtsClock epoch. It is
  // taken before the push, and since the clock stands still the instance must arrive at the same
  // number.
  const uint64_t t0 =
      static_cast<uint64_t>(h.clock.NowNs() / 1000 - PtsClock::EpochSinceSteadyMicros());
  h.PushOne(*inst, 64, 32, 1, 0, tmPlayMode_Playing);
  const auto frames = h.encoders.Record(0)->Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].pts, t0);  // the frame's time, unsmoothed
  const std::string self = Ptr(inst.get());
  // The log lines carry the pts cut to 32 bits, although the encoder receives the full 64-bit
  // value, so the expected text has to be cut the same way.
  const std::string pts = std::to_string(static_cast<uint32_t>(t0));
  // The recording encoder calls back on the pushing thread while the clock stands still, hence
  // sender_us=0. Its access unit is the four bytes 0, 0, 0, 1 and one more, hence bytes=5.
  EXPECT_TRUE(log.Contains("[gpu-bench-output] instance=" + self + " input=cpu pts=" + pts +
                           " sender_us=0 bytes=5"));

  // These 7 ms are the whole round trip, logged below as 7000 microseconds.
  h.clock.AdvanceMs(7);
  // Three acknowledgements follow: one with a decode time, one without, which logs 0, and one for
  // a pts one higher that was never sent, which must log nothing. The first two name the same
  // frame, so finding an entry must not remove it. That makes two lines in the count below.
  Marker(*inst, "gpu-ack pts=" + pts + " decode_us=1234");
  Marker(*inst, "gpu-ack pts=" + pts);
  Marker(*inst, "gpu-ack pts=" + std::to_string(static_cast<uint32_t>(t0) + 1));
  EXPECT_TRUE(log.Contains("[gpu-bench-ack] instance=" + self + " input=cpu pts=" + pts +
                           " decode_roundtrip_us=7000 phone_decode_us=1234"));
  EXPECT_TRUE(log.Contains("[gpu-bench-ack] instance=" + self + " input=cpu pts=" + pts +
                           " decode_roundtrip_us=7000 phone_decode_us=0"));
  EXPECT_EQ(CountLines(log, "[gpu-bench-ack]"), 2u);
}

TEST(InstanceBenchmark, OffLeavesNoTrace) {
  OsLog::CaptureSink log;
  InstanceHarness h;
  auto inst = MakeInstance(h, Switches(false, false));
  inst->Start();
  h.PhoneKnown(true);
  h.PushOne(*inst, 64, 32, 1, 0, tmPlayMode_Playing);
  // Proves that the frame did reach the encoder; otherwise the missing log lines below would show
  // nothing.
  ASSERT_EQ(h.encoders.Record(0)->Frames().size(), 1u);
  Marker(*inst, "gpu-ack pts=" + std::to_string(h.encoders.Record(0)->Frames()[0].pts));
  // The open-ended prefix matches both the output and the acknowledgement lines.
  EXPECT_EQ(CountLines(log, "[gpu-bench-"), 0u);
}

// ---- Alpha probe ----

// width x height BGRA pixels with 8 bytes of padding after each row.
struct Picture {
  // The padding holds 0xEE, so code that steps by width * 4 instead of rowBytes drifts into it and
  // gets wrong samples. A 16-pixel row takes 64 bytes of pixels and 72 bytes in all.
  Picture(int w, int h, uint8_t b, uint8_t g, uint8_t r, uint8_t a)
      : width(w), height(h), rowBytes(w * 4 + 8), bytes(static_cast<size_t>(rowBytes) * h, 0xEE) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) Set(x, y, b, g, r, a);
    }
  }
  // Writes one pixel in B, G, R, A order. Coordinates are not checked, so they must lie inside the
  // picture.
  void Set(int x, int y, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    uint8_t* p = bytes.data() + static_cast<size_t>(y) * rowBytes + x * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = a;
  }
  int width;
  int height;
  // Must stay declared before bytes: members are initialised in declaration order, and the size of
  // bytes is computed from this one.
  int rowBytes;
  std::vector<uint8_t> bytes;
};

struct AlphaCase {
  const char* name;
  Picture picture;
  std::vector<std::string> lines;  // after "[alpha][inst=<p>] "
};

// An opaque picture with three altered pixels on the probe's grid, which takes every fourth column
// and row, 16 samples here. The alpha sum is 13 * 255 + 100 + 40 + 0 = 3455, and divided by 16
// that gives the 215.9 expected below. Three samples are not opaque and two of them break the
// rule, hence 66.67%.
Picture Straight() {
  Picture p(16, 16, 10, 20, 30, 255);
  p.Set(8, 4, 200, 10, 10, 100);  // colour above its alpha: excess 100
  p.Set(4, 12, 90, 80, 70, 40);   // excess 50
  p.Set(12, 8, 0, 0, 0, 0);       // transparent, no violation
  // Would be the worst violation, with an excess of 255, if it were sampled, so the expected (8,4)
  // also proves the grid.
  p.Set(1, 1, 255, 255, 255, 0);  // between the sampled pixels
  return p;
}

TEST(AlphaProbe, TellsStraightFromPremultipliedAndOpaque) {
  // The matted values are colour * alpha / 255 with the fraction dropped: 50 * 128 / 255 is 25,
  // and 70 * 40 / 255 = 10.98 is logged as 10. Mid-alpha pixels come in row order and stop after
  // three, though all 16 samples of the premultiplied picture qualify. A fully transparent pixel
  // is not listed, because it is no mid-alpha pixel.
  const AlphaCase cases[] = {
      {"opaque",
       Picture(16, 16, 10, 20, 30, 255),
       {"16x16 samples=16 aMean=255.0 | A hist: zero=0.00% 1-63=0.00% 64-191=0.00% "
        "192-254=0.00% 255=100.00%",
        "premult invariant max(RGB)<=A: nonOpaque=0 violations=0 (0.00% of nonOpaque) => "
        "INCONCLUSIVE (frame fully opaque — no coverage to test)"}},
      {"premultiplied",
       Picture(16, 16, 50, 50, 50, 128),
       {"16x16 samples=16 aMean=128.0 | A hist: zero=0.00% 1-63=0.00% 64-191=100.00% "
        "192-254=0.00% 255=0.00%",
        "premult invariant max(RGB)<=A: nonOpaque=16 violations=0 (0.00% of nonOpaque) => "
        "consistent with PREMULTIPLIED (do NOT matte)",
        "mid-alpha px (0,0): B=50 G=50 R=50 A=128 -> matted over black would be B=25 G=25 R=25",
        "mid-alpha px (4,0): B=50 G=50 R=50 A=128 -> matted over black would be B=25 G=25 R=25",
        "mid-alpha px (8,0): B=50 G=50 R=50 A=128 -> matted over black would be B=25 G=25 "
        "R=25"}},
      {"straight",
       Straight(),
       {"16x16 samples=16 aMean=215.9 | A hist: zero=6.25% 1-63=6.25% 64-191=6.25% "
        "192-254=0.00% 255=81.25%",
        "premult invariant max(RGB)<=A: nonOpaque=3 violations=2 (66.67% of nonOpaque) => "
        "STRAIGHT (matte over black is correct)",
        "worst violation at (8,4): B=200 G=10 R=10 A=100 excess=+100",
        "mid-alpha px (8,4): B=200 G=10 R=10 A=100 -> matted over black would be B=78 G=3 R=3",
        "mid-alpha px (4,12): B=90 G=80 R=70 A=40 -> matted over black would be B=14 G=12 "
        "R=10"}},
  };
  for (const AlphaCase& c : cases) {
    OsLog::CaptureSink log;
    // Only the address matters: it takes the place of the instance pointer in the log prefix.
    const int tag = 0;
    std::atomic<int64_t> last{0};
    // With the last time at 0 and now at 5 s, more than the two-second interval has passed, so
    // this first call does look at the frame.
    ProbeAlpha(&tag, last, 5'000'000'000, c.picture.bytes.data(), c.picture.width, c.picture.height,
               c.picture.rowBytes);
    std::vector<std::string> got;
    for (const auto& r : log.Records()) got.push_back(r.message);
    std::vector<std::string> want;
    for (const auto& line : c.lines) want.push_back("[alpha][inst=" + Ptr(&tag) + "] " + line);
    // Compares the whole list, so an extra, missing or reordered line fails as well as a wrong
    // one.
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(AlphaProbe, LooksAtOneFrameEveryTwoSecondsPerInstance) {
  OsLog::CaptureSink log;
  const Picture p(16, 16, 1, 2, 3, 255);
  const int a = 0;
  const int b = 0;
  // The interval is kept in the caller's variable, one per instance, so probing one instance does
  // not hold back another.
  std::atomic<int64_t> lastA{0};
  std::atomic<int64_t> lastB{0};
  const int64_t t = 9'000'000'000;
  ProbeAlpha(&a, lastA, t, p.bytes.data(), p.width, p.height, p.rowBytes);
  // One nanosecond short of two seconds, so it is skipped.
  ProbeAlpha(&a, lastA, t + 1'999'999'999, p.bytes.data(), p.width, p.height, p.rowBytes);
  ProbeAlpha(&b, lastB, t + 1, p.bytes.data(), p.width, p.height, p.rowBytes);
  // Exactly two seconds after the first look, which is enough. It also shows that the skipped call
  // left lastA alone: had it stored its own time, only one nanosecond would have passed here and
  // the count for a would be 1.
  ProbeAlpha(&a, lastA, t + 2'000'000'000, p.bytes.data(), p.width, p.height, p.rowBytes);
  EXPECT_EQ(log.Count("[alpha][inst=" + Ptr(&a) + "] 16x16"), 2u);
  EXPECT_EQ(log.Count("[alpha][inst=" + Ptr(&b) + "] 16x16"), 1u);
}

TEST(AlphaProbe, RunsOnTheHostsBgraFramesOnlyWhenSwitchedOn) {
  OsLog::CaptureSink log;
  InstanceHarness h;
  auto on = MakeInstance(h, Switches(false, true));
  // Both instances share the host, the hub and the log, so the pointer in the prefix is what tells
  // their lines apart.
  auto off = MakeInstance(h, Switches(false, false));
  on->Start();
  off->Start();
  h.PhoneKnown(true);
  h.PushOne(*on, 64, 32, 1, 0, tmPlayMode_Playing);
  h.PushOne(*off, 64, 32, 1, 0, tmPlayMode_Playing);
  // The grid of every fourth pixel gives 16 * 8 = 128 samples for 64x32, and the harness fills its
  // BGRA frames with alpha 255.
  EXPECT_TRUE(
      log.Contains("[alpha][inst=" + Ptr(on.get()) + "] 64x32 samples=128 aMean=255.0 | A hist:"));
  EXPECT_EQ(log.Count("[alpha][inst=" + Ptr(off.get()) + "]"), 0u);
}

// ---- GPU device access ----

struct GpuHost {
  // Declared before gpu, which is built from it.
  HostKit::FakePPixSuite frames;
  HostKit::FakeGpuDeviceSuite gpu{frames};
};

// Holders on one thread share a single exclusive access of the suite: the first to acquire takes
// it and the last to let go returns it, whichever order they finish in.
TEST(GpuDeviceAccess, NestsOnOneThreadAndGivesTheDeviceBackWithTheLastHolder) {
  GpuHost host;
  const PrGpuDeviceSuite* suite = host.gpu.Suite();
  {
    GpuDeviceAccess outer(suite, 0);
    ASSERT_TRUE(outer.Acquire());
    EXPECT_TRUE(outer.Acquire());  // held already
    {
      GpuDeviceAccess inner(suite, 0);
      ASSERT_TRUE(inner.Acquire());
      // Two holders but a depth of 1, because the nested one did not ask the suite again.
      EXPECT_EQ(host.gpu.HeldDepth(0), 1);
      // Released out of order on purpose: the holder that took the device goes first, and the
      // device has to stay with the one that joined later.
      outer.Release();  // the inner holder still has it
      EXPECT_EQ(host.gpu.HeldDepth(0), 1);
    }  // the destructor lets go
    EXPECT_EQ(host.gpu.HeldDepth(0), 0);
    outer.Release();  // not held: nothing
  }
  // Three successful Acquire calls and several releases come down to one pair at the suite, with
  // outer's destructor included.
  const auto counts = host.gpu.GetCounts();
  EXPECT_EQ(counts.exclusiveAcquires, 1);
  EXPECT_EQ(counts.exclusiveReleases, 1);
  EXPECT_EQ(counts.unbalancedReleases, 0);
}

// Nesting is counted per thread. A second thread must not ride on the first one's hold, so it
// takes its own access and the suite sees a depth of 2.
TEST(GpuDeviceAccess, EachThreadTakesTheDeviceForItself) {
  GpuHost host;
  const PrGpuDeviceSuite* suite = host.gpu.Suite();
  GpuDeviceAccess here(suite, 0);
  ASSERT_TRUE(here.Acquire());
  std::thread([&] {
    GpuDeviceAccess there(suite, 0);
    EXPECT_TRUE(there.Acquire());
    EXPECT_EQ(host.gpu.HeldDepth(0), 2);
  }).join();
  // The join has ended the other thread and destroyed its holder, whose destructor gave back that
  // thread's access, so only this thread's hold is left.
  EXPECT_EQ(host.gpu.HeldDepth(0), 1);
  here.Release();
  EXPECT_EQ(host.gpu.GetCounts().exclusiveAcquires, 2);
  EXPECT_EQ(host.gpu.GetCounts().exclusiveReleases, 2);
}

TEST(GpuDeviceAccess, ARefusalLeavesNothingHeld) {
  GpuHost host;
  host.gpu.FailCall(HostKit::FakeGpuDeviceSuite::Call::Acquire, kPrSuiteErrorFail);
  GpuDeviceAccess access(host.gpu.Suite(), 0);
  EXPECT_FALSE(access.Acquire());
  EXPECT_FALSE(access.Held());
  EXPECT_EQ(access.Error(), kPrSuiteErrorFail);
  // Releasing after a refusal must not reach the suite; the check for unbalanced releases below
  // would show it.
  access.Release();
  // Error 0 makes the call succeed again.
  host.gpu.FailCall(HostKit::FakeGpuDeviceSuite::Call::Acquire, 0);
  GpuDeviceAccess later(host.gpu.Suite(), 0);
  EXPECT_TRUE(later.Acquire());  // no stale nesting entry was left
  later.Release();
  EXPECT_EQ(host.gpu.GetCounts().unbalancedReleases, 0);
  EXPECT_EQ(host.gpu.HeldDepth(0), 0);
}

// ---- GPU frame path ----

// What an encoder that takes GPU frames was handed, and what its callbacks did.
struct GpuSeen {
  // Guards the fields below, which the encoder writes and the tests read.
  std::mutex mutex;
  int frames = 0;
  IHardwareEncoder::HostGpuFrame last;
  bool took = false;
  bool allocated = false;
};

// Accepts host GPU frames and, within the call, uses the frame's callbacks in the order a real
// user would: take the device, allocate, free, give back. What happened goes into the shared
// GpuSeen, so the test can read it without reaching the encoder, which the instance owns.
class GpuAcceptingEncoder final : public MockEncoder {
 public:
  explicit GpuAcceptingEncoder(std::shared_ptr<GpuSeen> seen)
      : MockEncoder(64, 32, 30, 1, 1'000'000, false), seen_(std::move(seen)) {}
  bool EncodeHostGpu(const HostGpuFrame& frame, uint64_t) override {
    // Takes the device, allocates and frees scratch memory inside it, gives it back.
    const bool took = frame.acquireDevice();
    void* scratch = frame.allocateDeviceMemory(256);
    if (scratch != nullptr) frame.freeDeviceMemory(scratch);
    frame.releaseDevice();
    // Locked only after the callbacks have returned, so the mutex is not held while calling into
    // device code.
    std::lock_guard lock(seen_->mutex);
    ++seen_->frames;
    seen_->last = frame;
    seen_->took = took;
    seen_->allocated = scratch != nullptr;
    // Reports the frame as taken; no failure line is expected then.
    return true;
  }

 private:
  std::shared_ptr<GpuSeen> seen_;
};

struct GpuFixture : public ::testing::Test {
  // The addresses of two fixture members serve as device and queue handles, so the tests can
  // recognise them in the log line and in the frame the encoder got. The 2 is the framework number
  // expected in both places.
  void SetUp() override { h.host.Gpu().SetDevice(0, HostKit::GpuDevice{2, &deviceTag, &queueTag}); }
  // Returns an instance that is ready for a push. With accepting false the factory stays empty, so
  // MakeInstance falls back to the recording encoders, which have no GPU path of their own.
  std::unique_ptr<TransmitInstance> Make(PrPixelFormat format = kPrPixelFormatGpuBgra32f,
                                         bool accepting = true) {
    TransmitInstance::EncoderFactory factory;
    if (accepting) {
      // Copies the shared pointer into the factory, so the record stays alive for as long as an
      // encoder may write to it.
      factory = [seen = seen]() -> std::unique_ptr<IHardwareEncoder> {
        return std::make_unique<GpuAcceptingEncoder>(seen);
      };
    }
    auto inst = MakeInstance(h, Switches(false, false), format, std::move(factory));
    inst->Start();
    h.PhoneKnown(true);
    return inst;
  }
  // Also stores the frame's data pointer and real row pitch in the fixture, where the expectations
  // read them. They describe the latest frame made, so compare before making another.
  PPixHand GpuFrame(PrPixelFormat format = kPrPixelFormatGpuBgra32f) {
    PPixHand frame = h.Frame(64, 32, 0, 0, format);
    data = h.host.PPix().Data(frame);
    rowBytes = h.host.PPix().RowBytes(frame);
    return frame;
  }
  void Push(TransmitInstance& inst, PPixHand frame) {
    InstanceHarness::Push(inst, {frame}, 0, tmPlayMode_Playing);
  }
  // Holds after any push whose release was not refused: each access taken was given back, no
  // scratch memory is left and nothing was freed wrongly.
  void ExpectDeviceBalanced() {
    const auto counts = h.host.Gpu().GetCounts();
    EXPECT_EQ(counts.exclusiveAcquires, counts.exclusiveReleases);
    EXPECT_EQ(counts.unbalancedReleases, 0);
    EXPECT_EQ(counts.outstandingAllocations, 0);
    EXPECT_EQ(counts.badFrees, 0);
    EXPECT_EQ(h.host.Gpu().HeldDepth(0), 0);
  }

  OsLog::CaptureSink log;
  InstanceHarness h;
  int deviceTag = 0;
  int queueTag = 0;
  std::shared_ptr<GpuSeen> seen = std::make_shared<GpuSeen>();
  uint8_t* data = nullptr;
  int32_t rowBytes = 0;
};

TEST_F(GpuFixture, AGpuFrameIsProbedAndHandedToTheEncoderWithItsDevice) {
  auto inst = Make();
  Push(*inst, GpuFrame());

  // The size in bytes is the pitch times the 32 rows. Each step of the probe reports its own
  // error, so a single line shows where a failing frame stopped.
  EXPECT_TRUE(log.Contains(
      "[gpu-probe] frame=1 instance=" + Ptr(inst.get()) +
      " active=1 format=0x41444340 gpu=1 dims=64x32 pitch=" + std::to_string(rowBytes) +
      " bounds_err=0 pitch_err=0 index=0 index_err=0 acquire_err=0 framework=2 info_err=0 data=" +
      Ptr(data) + " data_err=0 bytes=" + std::to_string(32 * rowBytes) +
      " size_err=0 queue=" + Ptr(&queueTag) + " release_err=0"));
  std::lock_guard lock(seen->mutex);
  ASSERT_EQ(seen->frames, 1);
  EXPECT_EQ(seen->last.frameworkKind, 2);
  EXPECT_EQ(seen->last.float32, 1);
  EXPECT_EQ(seen->last.deviceData, data);
  EXPECT_EQ(seen->last.deviceHandle, &deviceTag);
  EXPECT_EQ(seen->last.commandQueue, &queueTag);
  EXPECT_EQ(seen->last.width, 64);
  EXPECT_EQ(seen->last.height, 32);
  EXPECT_EQ(seen->last.rowBytes, rowBytes);
  EXPECT_TRUE(seen->took);
  EXPECT_TRUE(seen->allocated);
  // The allocation nested inside the encoder's own hold: the device was never taken twice.
  EXPECT_EQ(h.host.Gpu().GetCounts().maxHeldDepth, 1);
  // The encoder's single scratch block; the frame itself needs no device allocation.
  EXPECT_EQ(h.host.Gpu().GetCounts().allocations, 1);
  ExpectDeviceBalanced();
  EXPECT_FALSE(log.Contains("GPU encode failed"));
}

TEST_F(GpuFixture, HalfFloatFramesAreMarkedSo) {
  auto inst = Make(kPrPixelFormatGpuBgra16f);
  Push(*inst, GpuFrame(kPrPixelFormatGpuBgra16f));
  std::lock_guard lock(seen->mutex);
  ASSERT_EQ(seen->frames, 1);
  EXPECT_EQ(seen->last.float32, 0);
}

TEST_F(GpuFixture, WithoutAnEncoderForGpuFramesNothingIsReadBack) {
  auto inst = Make(kPrPixelFormatGpuBgra32f, false);
  Push(*inst, GpuFrame());
  EXPECT_TRUE(log.Contains("[gpu-probe] GPU encode failed; no CPU readback fallback"));
  // An encoder record without frames shows that the pixels were not copied to the CPU and sent
  // through EncodeBGRA instead.
  EXPECT_TRUE(h.encoders.Record(0)->Frames().empty());
  ExpectDeviceBalanced();
}

TEST_F(GpuFixture, AFrameTheDeviceCannotDescribeIsNotEncoded) {
  using Call = HostKit::FakeGpuDeviceSuite::Call;
  struct Case {
    const char* name;
    std::function<void(HostKit::FakeGpuDeviceSuite&)> breakIt;
  };
  // Each case breaks one thing the frame description depends on; the last one installs a device
  // whose framework number, 4, is not accepted.
  const Case cases[] = {
      {"access refused",
       [](HostKit::FakeGpuDeviceSuite& g) { g.FailCall(Call::Acquire, kPrSuiteErrorFail); }},
      {"no device index",
       [](HostKit::FakeGpuDeviceSuite& g) { g.FailCall(Call::DeviceIndex, kPrSuiteErrorFail); }},
      {"no device information",
       [](HostKit::FakeGpuDeviceSuite& g) { g.FailCall(Call::DeviceInfo, kPrSuiteErrorFail); }},
      {"no data",
       [](HostKit::FakeGpuDeviceSuite& g) { g.FailCall(Call::Data, kPrSuiteErrorFail); }},
      {"no size",
       [](HostKit::FakeGpuDeviceSuite& g) { g.FailCall(Call::Size, kPrSuiteErrorFail); }},
      {"unknown framework",
       [](HostKit::FakeGpuDeviceSuite& g) {
         g.SetDevice(0, HostKit::GpuDevice{4, nullptr, nullptr});
       }},
  };
  for (const Case& c : cases) {
    // A new host per case, so a failure set by one does not carry over to the next.
    InstanceHarness fresh;
    OsLog::CaptureSink caseLog;
    TransmitInstance::EncoderFactory factory = [s = seen]() -> std::unique_ptr<IHardwareEncoder> {
      return std::make_unique<GpuAcceptingEncoder>(s);
    };
    auto inst = MakeInstance(fresh, Switches(false, false), kPrPixelFormatGpuBgra32f, factory);
    inst->Start();
    fresh.PhoneKnown(true);
    // Broken after the start and before the push, so it is the frame path that meets the failure.
    c.breakIt(fresh.host.Gpu());
    InstanceHarness::Push(*inst, {fresh.Frame(64, 32, 0, 0, kPrPixelFormatGpuBgra32f)}, 0,
                          tmPlayMode_Playing);
    EXPECT_TRUE(caseLog.Contains("[gpu-probe] GPU encode failed; no CPU readback fallback"))
        << c.name;
    const auto counts = fresh.host.Gpu().GetCounts();
    // A failure after the device was taken must still give it back; when the access itself is
    // refused, both counts stay at 0.
    EXPECT_EQ(counts.exclusiveAcquires, counts.exclusiveReleases) << c.name;
    EXPECT_EQ(fresh.host.Gpu().HeldDepth(0), 0) << c.name;
  }
  std::lock_guard lock(seen->mutex);
  // All the cases write to the same record, so zero covers the six of them together.
  EXPECT_EQ(seen->frames, 0);
}

TEST_F(GpuFixture, ARefusedDeviceShowsInTheProbeLine) {
  h.host.Gpu().FailCall(HostKit::FakeGpuDeviceSuite::Call::Acquire, kPrSuiteErrorFail);
  auto inst = Make();
  Push(*inst, GpuFrame());
  // The index is asked for before the device is taken and succeeds. The later steps never run, so
  // they show their starting values: -1, 0 or a null pointer, which glibc prints as (nil).
  EXPECT_TRUE(log.Contains(" index=0 index_err=0 acquire_err=" + std::to_string(kPrSuiteErrorFail) +
                           " framework=-1 info_err=-1 data=(nil) data_err=-1 bytes=0 size_err=-1 "
                           "queue=(nil) release_err=-1"));
}

TEST_F(GpuFixture, ARefusedReleaseShowsInTheProbeLine) {
  // The release is the last step, so the fields before it are filled in as usual and only
  // release_err changes. The device balance is not checked here, since the refusal itself upsets
  // it.
  h.host.Gpu().FailCall(HostKit::FakeGpuDeviceSuite::Call::Release, kPrSuiteErrorFail);
  auto inst = Make(kPrPixelFormatGpuBgra32f, false);
  Push(*inst, GpuFrame());
  EXPECT_TRUE(log.Contains(" queue=" + Ptr(&queueTag) +
                           " release_err=" + std::to_string(kPrSuiteErrorFail)));
}

TEST_F(GpuFixture, ProbesFramesOneToFourAndEvery120th) {
  auto inst = Make(kPrPixelFormatGpuBgra32f, false);
  // Frames are numbered from 1, so this ends one past the 120th. The due ones are 1, 2, 3, 4 and
  // 120, and 121 must stay silent, giving five lines.
  for (int i = 0; i < 121; ++i) Push(*inst, GpuFrame());
  EXPECT_EQ(log.Count("[gpu-probe] frame="), 5u);
  for (int n : {1, 2, 3, 4, 120}) {
    EXPECT_TRUE(log.Contains("[gpu-probe] frame=" + std::to_string(n) + " instance=")) << n;
  }
  // The failure line follows the same schedule.
  EXPECT_EQ(log.Count("[gpu-probe] GPU encode failed"), 5u);
  ExpectDeviceBalanced();
}

TEST_F(GpuFixture, ACpuTransmitFormatLeavesGpuFramesAlone) {
  // The encoder would accept GPU frames, but the instance was set up for BGRA, and that alone
  // keeps the frame from it. The failure is still logged, without a probe line and without taking
  // the device.
  auto inst = Make(kPrPixelFormatBgra8);
  Push(*inst, GpuFrame());
  EXPECT_EQ(log.Count("[gpu-probe] frame="), 0u);
  EXPECT_TRUE(log.Contains("[gpu-probe] GPU encode failed; no CPU readback fallback"));
  EXPECT_EQ(h.host.Gpu().GetCounts().exclusiveAcquires, 0);
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->frames, 0);
}

}  // namespace
}  // namespace Glasswing::Testing
