// The test transmit module: a small stand-in for a transmit plug-in that records every callback
// the host makes and checks what the host hands it (frames against the test pattern, audio against
// the tone). Tests load it with dlopen and reach these two extra exports; the stand-in host sees
// only xTransmitEntry. Built by the same compiler as the tests, so C++ records cross safely.
//
// With GW_TEST_MODULE_REPORT set, Shutdown also writes the report as "key=value" lines to that
// file, for tests that run the stand-in host program as a child.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "premiere_sdk/TransmitSdk.h"

namespace Glasswing {
namespace TestModule {

enum class Clock {
  None,      // no clock: the plug-in info offers none and the table has no clock callbacks
  Lockstep,  // one frame's ticks, then wait until the host has pushed that frame
  Realtime,  // one frame's ticks every frame period, like a real plug-in
  Silent,    // offered, but StartPlaybackClock starts nothing
};

struct Config {
  Clock clock = Clock::Lockstep;
  bool failCreate = false;    // CreateInstance answers -4
  bool leakFrames = false;    // never dispose a pushed handle
  bool expectPattern = true;  // compare each first frame with the test pattern
  PrPixelFormat pixelFormat = kPrPixelFormatBgra8;  // the one video mode offered
  uint32_t samplesPerAudioPush = 1024;
  double toneHz = 1000.0;  // the tone the audio is checked against
};

struct Push {
  PrTime time = 0;
  tmPlayMode mode = 0;
  uint64_t frameCount = 0;
  uint64_t checksum = 0;  // FNV-1a of the first frame's pixel rows
};

struct Report {
  std::vector<std::string> calls;  // callback names in call order (pushes included)
  int32_t entryLoadFlag = -1;
  int32_t entryInterfaceVersion = 0;
  int32_t hostInterfaceVersionSeen = 0;
  int32_t hostReservedSeen = 0;
  int detectedHost = -1;        // HostInfo::DetectedHost() at Startup
  tmInstance created{};         // the record CreateInstance got
  bool suitesAcquired = false;  // PPix, time, sequence info, playmod audio
  std::vector<Push> pushes;
  int framesDisposed = 0;
  int disposeErrors = 0;
  int badFrames = 0;  // wrong bounds, row bytes or format, or no pixels
  int patternMismatches = 0;
  std::vector<std::pair<int, int>> activations;  // (audio, video)
  int clockCallbacks = 0;
  PrTime clockTicks = 0;
  uint64_t audioPushed = 0;
  uint64_t audioPulled = 0;
  int audioMismatches = 0;
  int pullErrors = 0;
  PrTime ticksPerSecond = 0;  // from the time suite
};

}  // namespace TestModule
}  // namespace Glasswing

extern "C" {
// Resets the report and sets the behaviour for the next life of the module.
TM_EXPORT void gw_test_module_configure(const Glasswing::TestModule::Config* config);
// The report so far; valid until the next configure.
TM_EXPORT const Glasswing::TestModule::Report* gw_test_module_report();
}
