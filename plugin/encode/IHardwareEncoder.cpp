/*
 * Answers engine selection, the self-test query and enum naming without touching a particular
 * encoder; CreateForEngine hands the building on to Create().
 */
#include "encode/IHardwareEncoder.h"

namespace Glasswing {

std::unique_ptr<IHardwareEncoder> IHardwareEncoder::CreateForEngine(const std::string& engine) {
  (void)engine;
  return Create();
}

std::vector<IHardwareEncoder::EngineInfo> IHardwareEncoder::EnumerateEngines() {
  return {EngineInfo{"videotoolbox", "VideoToolbox", ""}};
}

bool IHardwareEncoder::RunEncoderSelfTest(const std::string& name, std::string& out) {
  out = "n/a on macOS (" + name + " is a Windows MFT self-test)";
  return true;
}

const char* RateControlName(IHardwareEncoder::RateControl mode) {
  switch (mode) {
    case IHardwareEncoder::RateControl::Bitrate:
      return "Bitrate";
    case IHardwareEncoder::RateControl::Quality:
      return "Quality";
    case IHardwareEncoder::RateControl::VBR:
      return "VBR";
  }
  // Reached only by a value outside the enum; with no default label, compilers can warn when a new
  // mode lacks a case.
  return "?";
}

const char* CodecName(IHardwareEncoder::Codec codec) {
  return codec == IHardwareEncoder::Codec::H264 ? "H264" : "HEVC";
}

}  // namespace Glasswing
