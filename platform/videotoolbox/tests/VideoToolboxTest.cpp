/*
 * Drives compression sessions with generated frames, once with H.264 and once with HEVC, and
 * checks what reaches the output callback. Submitted frames carry their index as refcon; the
 * callback copies each result into a mutex-guarded recorder, and the test reads it after waiting
 * for the session. Some streams are also decoded again to prove that the bytes are valid. The
 * VTStandIn hooks hold the codec, shorten the stall limit or inject faults, and as they act
 * outside any one session they are reset around each test. The last tests check rate planning
 * without a session.
 */
#include "videotoolbox/VideoToolbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "videotoolbox/CodecBackend.h"
#include "videotoolbox/VTStandIn.h"
#include "videotoolbox/tests/AvDecoder.h"
#include "videotoolbox/tests/Eventually.h"

namespace {

using TestSupport::AvDecoder;
using TestSupport::DecodedPicture;
using TestSupport::Eventually;
using namespace std::chrono_literals;

// Owns copies of everything taken from one callback, because the sample buffer is released as soon
// as the callback returns.
struct Output {
  std::thread::id thread;
  intptr_t refcon = 0;
  OSStatus status = 0;
  VTEncodeInfoFlags flags = 0;
  bool hasSample = false;
  bool keyframe = false;
  std::vector<uint8_t> lengthPrefixed;
  std::vector<std::vector<uint8_t>> parameterSets;
  int nalLength = 0;
};

// Written by the session's encode thread and read by the test thread, hence the lock around each
// access.
struct Recorder {
  std::mutex mutex;
  std::vector<Output> outputs;

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return outputs.size();
  }
  // Returns a copy and leaves the list in place, so a later call sees the earlier outputs again.
  std::vector<Output> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return outputs;
  }
};

// Unpacks the sample before taking the recorder's lock, so the lock is held only for the append. A
// failed or dropped frame has no sample and is recorded with just its status, flags and refcon.
void Record(void* recorder, void* refcon, OSStatus status, VTEncodeInfoFlags flags,
            CMSampleBufferRef sample) {
  Output out;
  out.thread = std::this_thread::get_id();
  out.refcon = reinterpret_cast<intptr_t>(refcon);
  out.status = status;
  out.flags = flags;
  out.hasSample = sample != nullptr;
  if (sample != nullptr) {
    CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, false);
    auto first = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 0));
    // NotSync marks a frame that cannot be decoded on its own, so a keyframe is its negation.
    out.keyframe = !CFBooleanGetValue(
        static_cast<CFBooleanRef>(CFDictionaryGetValue(first, kCMSampleAttachmentKey_NotSync)));
    char* data = nullptr;
    size_t total = 0;
    CMBlockBufferGetDataPointer(CMSampleBufferGetDataBuffer(sample), 0, nullptr, &total, &data);
    out.lengthPrefixed.assign(data, data + total);
    CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(sample);
    const bool h264 = CMFormatDescriptionGetMediaSubType(format) == kCMVideoCodecType_H264;
    // Both getters have the same signature, so one pointer serves either codec. The first call
    // passes null for the set and asks only for the count and the NAL length size; the loop then
    // fetches the sets one by one.
    auto get = h264 ? CMVideoFormatDescriptionGetH264ParameterSetAtIndex
                    : CMVideoFormatDescriptionGetHEVCParameterSetAtIndex;
    size_t count = 0;
    get(format, 0, nullptr, nullptr, &count, &out.nalLength);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* set = nullptr;
      size_t size = 0;
      get(format, i, &set, &size, nullptr, nullptr);
      out.parameterSets.emplace_back(set, set + size);
    }
  }
  auto* r = static_cast<Recorder*>(recorder);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->outputs.push_back(std::move(out));
}

// A BGRA frame: a gradient that moves with the index, plus optional noise.
CVPixelBufferRef MakeFrame(int width, int height, int index, bool noise = false) {
  CVPixelBufferRef buffer = nullptr;
  CVPixelBufferCreate(kCFAllocatorDefault, width, height, kCVPixelFormatType_32BGRA, nullptr,
                      &buffer);
  CVPixelBufferLockBaseAddress(buffer, 0);
  auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
  // Rows may be padded, so the step from row to row comes from the buffer and not from width * 4.
  const size_t rowBytes = CVPixelBufferGetBytesPerRow(buffer);
  // Seeding with the index makes a noisy frame identical in every run while different indices get
  // different noise.
  std::mt19937 random(static_cast<uint32_t>(index));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = base + y * rowBytes + x * 4;
      // One value from 0 to 63 is added to all three colour channels of the pixel.
      const int n = noise ? static_cast<int>(random() % 64) : 0;
      // Values wrap at 256. Without noise, x = 10 in frame 2 gives a blue of 20 + 6 = 26, and x =
      // 125 gives 256, which becomes 0.
      p[0] = static_cast<uint8_t>((x * 2 + index * 3 + n) & 0xff);
      p[1] = static_cast<uint8_t>((y * 2 + n) & 0xff);
      p[2] = static_cast<uint8_t>((x + y + index + n) & 0xff);
      p[3] = 255;
    }
  }
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  return buffer;
}

// The number is released whether or not the session accepts it, so callers have only the status to
// check.
OSStatus SetInt(VTCompressionSessionRef session, CFStringRef key, int32_t value) {
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
  OSStatus status = VTSessionSetProperty(session, key, number);
  CFRelease(number);
  return status;
}

// The index sets both the presentation time, in thirtieths of a second, and the refcon. Frame 2 is
// shown at 2/30 s and its output comes back with refcon 2, which is how the tests tell outputs
// apart.
OSStatus Submit(VTCompressionSessionRef session, CVPixelBufferRef buffer, int index,
                CFDictionaryRef options = nullptr) {
  return VTCompressionSessionEncodeFrame(session, buffer, CMTimeMake(index, 30), CMTimeMake(1, 30),
                                         options, reinterpret_cast<void*>(intptr_t{index}),
                                         nullptr);
}

// The decoder expects start codes and in-band parameter sets, while a sample has length prefixes
// and keeps its sets in the format description. This rebuilds the first form from the second.
std::vector<uint8_t> ToAnnexB(const Output& out) {
  std::vector<uint8_t> annexB;
  const uint8_t start[4] = {0, 0, 0, 1};
  // The sets go in front of keyframes, where a decoder can start; the frames between them rely on
  // the sets already sent.
  if (out.keyframe) {
    for (const auto& set : out.parameterSets) {
      annexB.insert(annexB.end(), start, start + 4);
      annexB.insert(annexB.end(), set.begin(), set.end());
    }
  }
  size_t offset = 0;
  const auto& d = out.lengthPrefixed;
  while (offset + 4 <= d.size()) {
    // The length is big-endian and does not count its own four bytes: 00 00 01 02 means 258 bytes
    // follow, and the next unit starts 262 bytes further on.
    const size_t length = (size_t{d[offset]} << 24) | (size_t{d[offset + 1]} << 16) |
                          (size_t{d[offset + 2]} << 8) | d[offset + 3];
    annexB.insert(annexB.end(), start, start + 4);
    annexB.insert(annexB.end(), d.begin() + offset + 4, d.begin() + offset + 4 + length);
    offset += 4 + length;
  }
  return annexB;
}

// The test parameter is the codec type, so each TEST_P body runs once per codec.
class SessionTest : public ::testing::TestWithParam<CMVideoCodecType> {
 protected:
  void SetUp() override { VTStandIn::ResetFaults(); }
  void TearDown() override {
    // A test that releases the session itself must set session_ to null, or it would be released a
    // second time here. Invalidating comes first because the callback writes to recorder_, which
    // is destroyed with the fixture.
    if (session_ != nullptr) {
      VTCompressionSessionInvalidate(session_);
      CFRelease(session_);
    }
    VTStandIn::ResetFaults();
  }
  OSStatus Create(int width = 160, int height = 96) {
    return VTCompressionSessionCreate(kCFAllocatorDefault, width, height, GetParam(), nullptr,
                                      nullptr, kCFAllocatorDefault, Record, &recorder_, &session_);
  }
  bool h264() const { return GetParam() == kCMVideoCodecType_H264; }

  // The session keeps this object's address as its callback refcon, so it has to outlive every
  // callback.
  Recorder recorder_;
  VTCompressionSessionRef session_ = nullptr;
};

TEST_P(SessionTest, DeliversEveryFrameOnceInSubmitOrderOnItsOwnThread) {
  ASSERT_EQ(Create(), 0);
  // An interval of 5 puts keyframes at frames 0, 5 and 10 of the twelve, which the i % 5 checks
  // below rely on.
  ASSERT_EQ(SetInt(session_, kVTCompressionPropertyKey_MaxKeyFrameInterval, 5), 0);
  ASSERT_EQ(SetInt(session_, kVTCompressionPropertyKey_AverageBitRate, 1000000), 0);
  ASSERT_EQ(SetInt(session_, kVTCompressionPropertyKey_ExpectedFrameRate, 30), 0);
  ASSERT_EQ(VTCompressionSessionPrepareToEncodeFrames(session_), 0);
  constexpr int kFrames = 12;
  for (int i = 0; i < kFrames; ++i) {
    CVPixelBufferRef frame = MakeFrame(160, 96, i);
    ASSERT_EQ(Submit(session_, frame, i), 0);
    CVPixelBufferRelease(frame);
  }
  // Outputs arrive on another thread; without this wait the count below would depend on timing.
  ASSERT_EQ(VTCompressionSessionCompleteFrames(session_, kCMTimeInvalid), 0);
  const auto outputs = recorder_.Take();
  ASSERT_EQ(outputs.size(), static_cast<size_t>(kFrames));

  AvDecoder decoder(h264() ? AvDecoder::Codec::H264 : AvDecoder::Codec::HEVC);
  ASSERT_TRUE(decoder.ok());
  std::vector<DecodedPicture> pictures;
  for (int i = 0; i < kFrames; ++i) {
    const Output& out = outputs[i];
    EXPECT_EQ(out.refcon, i);
    EXPECT_NE(out.thread, std::this_thread::get_id());
    EXPECT_EQ(out.status, 0);
    ASSERT_TRUE(out.hasSample);
    EXPECT_EQ(out.keyframe, i % 5 == 0) << i;
    EXPECT_EQ(out.nalLength, 4);
    // H.264 has a sequence and a picture parameter set; HEVC adds a video parameter set.
    EXPECT_EQ(out.parameterSets.size(), h264() ? 2u : 3u);
    // Units go to one decoder in output order, since the frames between keyframes refer to earlier
    // ones.
    const auto annexB = ToAnnexB(out);
    ASSERT_TRUE(decoder.Decode(annexB.data(), annexB.size(), &pictures)) << decoder.error();
  }
  // Collects pictures the decoder still holds, so that the count can be compared with the frames
  // sent.
  ASSERT_TRUE(decoder.Flush(&pictures));
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(pictures[i].width, 160);
    EXPECT_EQ(pictures[i].height, 96);
    EXPECT_EQ(pictures[i].keyframe, i % 5 == 0) << i;
  }
}

TEST_P(SessionTest, CompleteFramesWaitsUpToTheGivenTime) {
  ASSERT_EQ(Create(), 0);
  CVPixelBufferRef frame = MakeFrame(160, 96, 0);
  // The same buffer is submitted six times and released right after; the session holds its own
  // references until it has read it.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Submit(session_, frame, i), 0);
  CVPixelBufferRelease(frame);
  // Time 2/30 covers frames 0, 1 and 2. Later frames may have finished by then as well, so the
  // check is for at least three outputs, not exactly three.
  ASSERT_EQ(VTCompressionSessionCompleteFrames(session_, CMTimeMake(2, 30)), 0);
  EXPECT_GE(recorder_.Count(), 3u);
  ASSERT_EQ(VTCompressionSessionCompleteFrames(session_, kCMTimeInvalid), 0);
  EXPECT_EQ(recorder_.Count(), 6u);
  EXPECT_TRUE(recorder_.Take()[0].keyframe);
}

TEST_P(SessionTest, NothingArrivesAfterInvalidate) {
  ASSERT_EQ(Create(), 0);
  CVPixelBufferRef frame = MakeFrame(160, 96, 0);
  // Nothing waits for these frames, so how many are delivered before Invalidate varies from run to
  // run. The test therefore compares the counts before and after the release and checks that what
  // did arrive is an unbroken run from frame 0.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Submit(session_, frame, i), 0);
  VTCompressionSessionInvalidate(session_);
  const auto delivered = recorder_.Take();
  EXPECT_EQ(Submit(session_, frame, 8), kVTInvalidSessionErr);
  EXPECT_EQ(VTCompressionSessionCompleteFrames(session_, kCMTimeInvalid), kVTInvalidSessionErr);
  CVPixelBufferRelease(frame);
  CFRelease(session_);  // joins nothing more: the encode thread ended inside Invalidate
  session_ = nullptr;
  const auto after = recorder_.Take();
  EXPECT_EQ(after.size(), delivered.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].refcon, static_cast<intptr_t>(i));
}

// A full session pushes back as a hardware encoder does: with the codec held, two frames are
// taken at once, and a third submit waits until exactly one of them is done, not the backlog.
TEST_P(SessionTest, AFullSessionMakesTheNextSubmitWaitForOneFrame) {
  VTStandIn::SetStallLimit(60s);  // a loaded machine must not make the held codec look hung
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(VTCompressionSessionPrepareToEncodeFrames(session_), 0);
  CVPixelBufferRef frame = MakeFrame(160, 96, 0);
  VTStandIn::HoldEncodes();
  ASSERT_EQ(Submit(session_, frame, 0), 0);
  ASSERT_EQ(Submit(session_, frame, 1), 0);
  ASSERT_TRUE(VTStandIn::WaitForHeldEncodes(1, 5s));  // frame 0 at the codec, frame 1 queued
  EXPECT_EQ(VTStandIn::FramesInFlight(), VTStandIn::kMaxFramesInFlight);

  // Starts at 1, which is neither success nor one of the negative error codes, so it shows that
  // the submit has not returned yet.
  std::atomic<OSStatus> third{1};
  std::thread submitter([&] { third.store(Submit(session_, frame, 2)); });
  // Waits until the submitter is really blocked; letting the encode pass earlier could free a slot
  // before the third submit ever had to wait.
  ASSERT_TRUE(Eventually([] { return VTStandIn::SubmitsWaiting() == 1; }));
  EXPECT_EQ(third.load(), 1);  // nothing can finish while the codec is held
  VTStandIn::PassEncodes(1);
  submitter.join();
  EXPECT_EQ(third.load(), 0);
  EXPECT_EQ(recorder_.Count(), 1u);
  // One frame left and the third took its slot, so the session is full again: 2 - 1 + 1 = 2.
  EXPECT_EQ(VTStandIn::FramesInFlight(), VTStandIn::kMaxFramesInFlight);

  VTStandIn::OpenEncodes();
  ASSERT_EQ(VTCompressionSessionCompleteFrames(session_, kCMTimeInvalid), 0);
  CVPixelBufferRelease(frame);
  const auto outputs = recorder_.Take();
  ASSERT_EQ(outputs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(outputs[i].refcon, i);
    EXPECT_TRUE(outputs[i].hasSample);
  }
}

// An encoder that finishes nothing ends every wait after the stall limit: the waiting submit and
// CompleteFrames give up, the session counts as lost, and Invalidate returns without the codec.
TEST_P(SessionTest, AHungEncoderEndsEveryWaitAndLosesTheSession) {
  // Short, because the test sits through the limit for real.
  VTStandIn::SetStallLimit(50ms);
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(VTCompressionSessionPrepareToEncodeFrames(session_), 0);
  CVPixelBufferRef frame = MakeFrame(160, 96, 0);
  VTStandIn::HoldEncodes();
  ASSERT_EQ(Submit(session_, frame, 0), 0);
  ASSERT_EQ(Submit(session_, frame, 1), 0);
  EXPECT_EQ(Submit(session_, frame, 2), kVTInvalidSessionErr);  // waited, then gave up
  EXPECT_EQ(Submit(session_, frame, 3), kVTInvalidSessionErr);  // lost: refused at once
  EXPECT_EQ(VTCompressionSessionCompleteFrames(session_, kCMTimeInvalid), kVTInvalidSessionErr);
  VTCompressionSessionInvalidate(session_);  // the codec is still held
  CFRelease(session_);
  session_ = nullptr;
  // The session no longer counts as live although its thread is still stuck in the codec; the two
  // counters keep these states apart.
  EXPECT_EQ(VTStandIn::LiveSessions(), 0);
  EXPECT_EQ(VTStandIn::ThreadsLeftBehind(), 1);

  // The codec comes back: the thread left behind ends without delivering, and a new session
  // works.
  VTStandIn::OpenEncodes();
  ASSERT_TRUE(Eventually([] { return VTStandIn::ThreadsLeftBehind() == 0; }));
  VTStandIn::SetStallLimit(60s);  // the new codec's first frame may be slow on a loaded machine
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(Submit(session_, frame, 7), 0);
  ASSERT_EQ(VTCompressionSessionCompleteFrames(session_, kCMTimeInvalid), 0);
  CVPixelBufferRelease(frame);
  const auto outputs = recorder_.Take();
  // Both sessions report to the same recorder, so a single output also proves that frames 0 and 1
  // of the lost session were never delivered.
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].refcon, 7);
}

TEST_P(SessionTest, FaultHooks) {
  VTStandIn::FailNextSessionCreate(-12345);
  // The injected failure is used up by one attempt: this call returns it and leaves session_ null,
  // and the next call succeeds.
  EXPECT_EQ(Create(), -12345);
  EXPECT_EQ(session_, nullptr);
  const uint64_t created = VTStandIn::SessionsCreated();
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(VTStandIn::SessionsCreated(), created + 1);

  CVPixelBufferRef frame = MakeFrame(160, 96, 0);
  ASSERT_EQ(Submit(session_, frame, 0), 0);
  // The completion fault hits whichever frame finishes next, so the session must be idle before it
  // is armed. Otherwise frame 0 could take the fault meant for frame 1.
  VTStandIn::WaitUntilIdle();
  VTStandIn::FailNextCompletion(kVTVideoEncoderMalfunctionErr);
  ASSERT_EQ(Submit(session_, frame, 1), 0);
  VTStandIn::WaitUntilIdle();
  // Status 0 here means a dropped frame: frame 2 returns without an error, without a sample and
  // with the FrameDropped flag. Frame 3 then encodes normally.
  VTStandIn::FailNextCompletion(0);
  ASSERT_EQ(Submit(session_, frame, 2), 0);
  ASSERT_EQ(Submit(session_, frame, 3), 0);
  VTStandIn::InvalidateLiveSessions();
  EXPECT_EQ(Submit(session_, frame, 4), kVTInvalidSessionErr);
  CVPixelBufferRelease(frame);
  // Succeeds, unlike after VTCompressionSessionInvalidate: a session lost this way refuses new
  // frames but still finishes those it had accepted.
  ASSERT_EQ(VTCompressionSessionCompleteFrames(session_, kCMTimeInvalid), 0);

  const auto outputs = recorder_.Take();
  ASSERT_EQ(outputs.size(), 4u);  // accepted frames still come back after the loss
  EXPECT_TRUE(outputs[0].hasSample);
  EXPECT_EQ(outputs[1].status, kVTVideoEncoderMalfunctionErr);
  EXPECT_FALSE(outputs[1].hasSample);
  EXPECT_EQ(outputs[2].status, 0);
  EXPECT_FALSE(outputs[2].hasSample);
  EXPECT_NE(outputs[2].flags & kVTEncodeInfo_FrameDropped, 0u);
  EXPECT_TRUE(outputs[3].hasSample);
}

TEST_P(SessionTest, PropertiesAndRefusals) {
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(VTSessionSetProperty(session_, CFSTR("NoSuchKey"), kCFBooleanTrue),
            kVTPropertyNotSupportedErr);
  // A known key with a value of the wrong type: a string where a boolean is needed.
  EXPECT_EQ(VTSessionSetProperty(session_, kVTCompressionPropertyKey_RealTime, CFSTR("yes")),
            kVTParameterErr);
  EXPECT_EQ(VTSessionSetProperty(session_, kVTCompressionPropertyKey_EncoderID, CFSTR("x")),
            kVTPropertyReadOnlyErr);
  EXPECT_EQ(SetInt(session_, kVTCompressionPropertyKey_MaxH264SliceBytes, 1500),
            h264() ? 0 : kVTPropertyNotSupportedErr);
  // Limits come in pairs of bytes and seconds, so the third number is a byte count with no period.
  double three[] = {1000, 1, 500};
  CFTypeRef numbers[3];
  for (int i = 0; i < 3; ++i) {
    numbers[i] = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &three[i]);
  }
  CFArrayRef odd = CFArrayCreate(kCFAllocatorDefault, numbers, 3, &kCFTypeArrayCallBacks);
  EXPECT_EQ(VTSessionSetProperty(session_, kVTCompressionPropertyKey_DataRateLimits, odd),
            kVTParameterErr);
  // The array retains its elements, and the numbers' own references are given up separately.
  CFRelease(odd);
  for (CFTypeRef n : numbers) CFRelease(n);
  ASSERT_EQ(SetInt(session_, kVTCompressionPropertyKey_AverageBitRate, 2000000), 0);
  ASSERT_EQ(VTCompressionSessionPrepareToEncodeFrames(session_), 0);

  // Once prepared only the rate settings may change.
  EXPECT_EQ(VTSessionSetProperty(session_, kVTCompressionPropertyKey_RealTime, kCFBooleanTrue),
            kVTPropertyReadOnlyErr);
  // Read back below to show that the change was stored and not merely accepted.
  EXPECT_EQ(SetInt(session_, kVTCompressionPropertyKey_AverageBitRate, 3000000), 0);
  CFTypeRef value = nullptr;
  ASSERT_EQ(VTSessionCopyProperty(session_, kVTCompressionPropertyKey_AverageBitRate,
                                  kCFAllocatorDefault, &value),
            0);
  int32_t bitrate = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &bitrate);
  EXPECT_EQ(bitrate, 3000000);
  CFRelease(value);
  ASSERT_EQ(VTSessionCopyProperty(session_,
                                  kVTCompressionPropertyKey_UsingHardwareAcceleratedVideoEncoder,
                                  kCFAllocatorDefault, &value),
            0);
  EXPECT_FALSE(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));  // software, and says so
  ASSERT_EQ(VTSessionCopyProperty(session_, kVTCompressionPropertyKey_EncoderID,
                                  kCFAllocatorDefault, &value),
            0);
  char id[128];
  ASSERT_TRUE(
      CFStringGetCString(static_cast<CFStringRef>(value), id, sizeof id, kCFStringEncodingUTF8));
  EXPECT_NE(std::strstr(id, h264() ? "x264" : "x265"), nullptr);
  CFRelease(value);

  // Width and height are swapped, so the pixel count is the same and only a check of each
  // dimension can refuse it.
  CVPixelBufferRef wrongSize = MakeFrame(96, 160, 0);
  EXPECT_EQ(Submit(session_, wrongSize, 0), kVTParameterErr);
  CVPixelBufferRelease(wrongSize);
  CVPixelBufferRef frame = MakeFrame(160, 96, 0);
  // Above the quantiser range of 1 to 51.
  int32_t badQp = 60;
  CFNumberRef qp = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &badQp);
  CFTypeRef keys[] = {kVTEncodeFrameOptionKey_BaseFrameQP};
  CFTypeRef values[] = {qp};
  CFDictionaryRef options =
      CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  EXPECT_EQ(Submit(session_, frame, 0, options), kVTParameterErr);
  CFRelease(options);
  CFRelease(qp);
  CVPixelBufferRelease(frame);

  VTCompressionSessionRef other = nullptr;
  // An odd width cannot be halved for 4:2:0 chroma.
  EXPECT_EQ(VTCompressionSessionCreate(kCFAllocatorDefault, 161, 96, GetParam(), nullptr, nullptr,
                                       kCFAllocatorDefault, Record, &recorder_, &other),
            kVTParameterErr);
  // Requiring hardware must fail, since only software codecs are available.
  CFTypeRef specKeys[] = {kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder};
  CFTypeRef specValues[] = {kCFBooleanTrue};
  CFDictionaryRef spec =
      CFDictionaryCreate(kCFAllocatorDefault, specKeys, specValues, 1,
                         &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  EXPECT_EQ(VTCompressionSessionCreate(kCFAllocatorDefault, 160, 96, GetParam(), spec, nullptr,
                                       kCFAllocatorDefault, Record, &recorder_, &other),
            kVTCouldNotFindVideoEncoderErr);
  CFRelease(spec);
  // Neither refused creation may have written a session to the out parameter.
  EXPECT_EQ(other, nullptr);
}

TEST_P(SessionTest, FrameOptionsForceKeyframesAndQuantisers) {
  ASSERT_EQ(Create(), 0);
  // With an interval of 100, none of the six frames becomes a keyframe by schedule, so one after
  // frame 0 must have been forced.
  ASSERT_EQ(SetInt(session_, kVTCompressionPropertyKey_MaxKeyFrameInterval, 100), 0);
  ASSERT_EQ(SetInt(session_, kVTCompressionPropertyKey_AverageBitRate, 20000000), 0);
  auto optionsFor = [](bool force, int32_t qp) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (force) CFDictionarySetValue(d, kVTEncodeFrameOptionKey_ForceKeyFrame, kCFBooleanTrue);
    CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &qp);
    CFDictionarySetValue(d, kVTEncodeFrameOptionKey_BaseFrameQP, n);
    // The dictionary retains the number, so the local reference can go. The dictionary itself is
    // returned for the caller to release.
    CFRelease(n);
    return d;
  };
  // Noisy frames: at a fine quantiser they are large, at 51 they are tiny.
  const struct {
    bool force;
    int32_t qp;
  } plan[] = {{false, 10}, {false, 10}, {false, 51}, {true, 10}, {false, 51}, {false, 10}};
  for (int i = 0; i < 6; ++i) {
    CVPixelBufferRef frame = MakeFrame(160, 96, i, true);
    CFDictionaryRef options = optionsFor(plan[i].force, plan[i].qp);
    ASSERT_EQ(Submit(session_, frame, i, options), 0);
    CFRelease(options);
    CVPixelBufferRelease(frame);
  }
  ASSERT_EQ(VTCompressionSessionCompleteFrames(session_, kCMTimeInvalid), 0);
  const auto outputs = recorder_.Take();
  ASSERT_EQ(outputs.size(), 6u);
  // Frame 0 is a keyframe because it opens the session, frame 3 because its options force it.
  const bool expectKey[] = {true, false, false, true, false, false};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(outputs[i].keyframe, expectKey[i]) << i;
  // Each pair compares neighbours that are both non-keyframes, 2 with 1 and 4 with 5, so that the
  // quantiser accounts for the gap and not the larger size of a keyframe. The factor of 4 leaves
  // room for differences between the codecs.
  EXPECT_LT(outputs[2].lengthPrefixed.size() * 4, outputs[1].lengthPrefixed.size());
  EXPECT_LT(outputs[4].lengthPrefixed.size() * 4, outputs[5].lengthPrefixed.size());
}

INSTANTIATE_TEST_SUITE_P(Codecs, SessionTest,
                         ::testing::Values(kCMVideoCodecType_H264, kCMVideoCodecType_HEVC),
                         [](const auto& p) {
                           // Names the instances by codec, so a failure shows which one it
                           // concerns.
                           return p.param == kCMVideoCodecType_H264 ? "H264" : "HEVC";
                         });

TEST(RatePlanTest, DataRateLimitsBecomeOneLeakyBucket) {
  VTStandIn::EncoderSettings settings;
  settings.averageBitRate = 10000000;
  // 1,250,000 bytes per second and 125,000 bytes per frame at 30 fps.
  settings.dataRateLimits = {1250000, 1.0, 125000, 1.0 / 30};
  // Each limit is bytes x 8 / seconds: 1,250,000 over 1 s is 10 Mbit/s, and 125,000 over 1/30 s is
  // 30 Mbit/s. The bucket of 125,000 bytes is 1,000 kbit.
  const auto plan = VTStandIn::PlanRate(settings);
  EXPECT_FALSE(plan.constantQuality);
  EXPECT_EQ(plan.bitrateKbps, 10000);
  EXPECT_EQ(plan.vbvMaxKbps, 10000);    // the lower of 10 and 30 Mbit/s
  EXPECT_EQ(plan.vbvBufferKbit, 1000);  // the smaller byte count: 125,000 bytes

  VTStandIn::EncoderSettings quality;
  // With a quality and no bit rate the plan switches to constant quality. The expected 12.75
  // equals 51 x (1 - 0.75), and a lower CRF means a finer picture.
  quality.quality = 0.75;
  const auto crf = VTStandIn::PlanRate(quality);
  EXPECT_TRUE(crf.constantQuality);
  EXPECT_DOUBLE_EQ(crf.crf, 12.75);
  EXPECT_EQ(crf.vbvMaxKbps, 0);
}

TEST(RatePlanTest, KeyframeIntervalAndThreads) {
  VTStandIn::EncoderSettings s;
  EXPECT_EQ(s.KeyframeInterval(), 250);
  s.maxKeyFrameInterval = 60;
  // The stricter limit wins: 3 s at 30 fps is 90 frames, so the 60-frame interval holds, while 1 s
  // is 30 frames and takes over.
  s.maxKeyFrameIntervalDuration = 3.0;
  s.expectedFrameRate = 30;
  EXPECT_EQ(s.KeyframeInterval(), 60);
  s.maxKeyFrameIntervalDuration = 1.0;
  EXPECT_EQ(s.KeyframeInterval(), 30);
  // Without temporal compression every frame has to stand alone, so the interval is 1 whatever the
  // other limits say.
  s.allowTemporalCompression = false;
  EXPECT_EQ(s.KeyframeInterval(), 1);

  // A small picture gets one thread even though the last argument is 6, and an argument of 0 still
  // gives one.
  EXPECT_EQ(VTStandIn::ThreadsFor(320, 180, 6), 1);
  EXPECT_EQ(VTStandIn::ThreadsFor(1280, 720, 6), 4);
  EXPECT_EQ(VTStandIn::ThreadsFor(1920, 1080, 6), 6);
  EXPECT_EQ(VTStandIn::ThreadsFor(1920, 1080, 0), 1);
}

}  // namespace
