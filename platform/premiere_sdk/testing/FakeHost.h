// A whole fake host for transmit-plug-in tests and the stand-in host: the suite broker with the
// five suites registered under their names and versions, and the standard parameters whose
// utility functions lead to the broker:
//
//   StdParms()->inHostSuites->utilityFuncs->getSPBasicSuite() == BasicSuite()
//
// Registered: "Premiere PPix Suite" 1, "MediaCore GPU Device Suite" 2, "MediaCore Sequence Info
// Suite" 6, "Premiere Playmod Audio Suite" 4, "Premiere Time Suite" 1. Nothing else is: any other
// acquire answers 'S!Fd'. Broker().FailAcquire makes any of them fail.
//
// The parts are reached by reference for configuration and counting; they live as long as the
// FakeHost. Any thread, as the parts are.
#pragma once

#include "premiere_sdk/TransmitSdk.h"
#include "premiere_sdk/testing/FakeGpuDeviceSuite.h"
#include "premiere_sdk/testing/FakePPixSuite.h"
#include "premiere_sdk/testing/FakePlaymodAudioSuite.h"
#include "premiere_sdk/testing/FakeSequenceInfoSuite.h"
#include "premiere_sdk/testing/FakeSuiteBroker.h"
#include "premiere_sdk/testing/FakeTimeSuite.h"

namespace Glasswing {
namespace HostKit {

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // False when some part found no free context slot (too many fakes alive at once).
  bool Valid() const;

  FakeSuiteBroker& Broker() { return broker_; }
  FakePPixSuite& PPix() { return ppix_; }
  FakeGpuDeviceSuite& Gpu() { return gpu_; }
  FakeSequenceInfoSuite& SequenceInfo() { return sequenceInfo_; }
  FakePlaymodAudioSuite& PlaymodAudio() { return playmodAudio_; }
  FakeTimeSuite& Time() { return time_; }

  SPBasicSuite* BasicSuite() { return broker_.Suite(); }
  PrHostSuites* HostSuites() { return &hostSuites_; }
  tmStdParms* StdParms() { return &stdParms_; }

  // Suites acquired and not released, over every suite.
  int OutstandingSuites() const { return broker_.Totals().Outstanding(); }

 private:
  int slot_ = -1;
  FakeSuiteBroker broker_;
  FakePPixSuite ppix_;
  FakeGpuDeviceSuite gpu_{ppix_};
  FakeSequenceInfoSuite sequenceInfo_;
  FakePlaymodAudioSuite playmodAudio_;
  FakeTimeSuite time_;
  PrUtilityFuncs utilityFuncs_{};
  PrHostSuites hostSuites_{};
  tmStdParms stdParms_{};
};

}  // namespace HostKit
}  // namespace Glasswing
