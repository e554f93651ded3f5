// Fuzz target: the test phone rebuilding frames from media datagrams. The input is a script: frames
// cut by the plug-in's own fragmenter (real cm256 parity), then lost, corrupted, repeated,
// reordered and delivered late, with stray datagrams of raw input bytes among them. Whatever
// arrives, the assembler never reads or writes out of bounds, and a frame it hands on from
// datagrams nobody corrupted is byte for byte the frame that was cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "net/MediaPacket.h"
#include "oslog/OsLog.h"
#include "phone/FrameAssembler.h"

namespace {

using namespace Glasswing;
using Datagram = std::vector<uint8_t>;

void Check(bool holds) {
  if (!holds) std::abort();
}

class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  Datagram Bytes(size_t n) {
    n = std::min(n, size_ - at_);
    Datagram out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The frame cut for number n of a script: its bytes follow from the number and the length.
Datagram FrameBytes(uint16_t number, size_t length) {
  Datagram frame(length);
  for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(number * 31 + i * 7);
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OsLog::SetOutput(OsLog::Output::None);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script(data, size);
  Phone::FrameAssembler::Config config;
  config.type = Phone::MediaType::Video;
  config.maxPendingFrames = 8;
  Phone::FrameAssembler assembler(config);
  Phone::FrameAssembler::Output out;

  std::vector<Datagram> inFlight;      // cut and not yet delivered
  std::map<uint16_t, Datagram> sent;   // frame number -> the bytes cut
  std::map<uint16_t, bool> corrupted;  // frames one of whose datagrams was changed
  uint16_t frameNumber = 0;
  uint32_t sequence = 0;
  int64_t now = 0;

  auto deliver = [&](const Datagram& datagram) {
    assembler.Feed(datagram.data(), datagram.size(), now, out);
  };
  auto frameOf = [](const Datagram& datagram) -> int {
    if (datagram.size() < kPacketHeaderSize) return -1;
    return datagram[6] | (datagram[7] << 8);
  };

  for (int steps = 0; script.More() && steps < 64; ++steps) {
    const uint8_t op = script.Byte();
    switch (op % 6) {
      case 0: {  // cut a frame: length, parity count, fragment size
        const size_t length = 1 + script.Word() % 4000;
        const uint8_t parity = script.Byte() % 12;
        const size_t maxPayload = 16 + script.Byte() * 6;  // 16..1546 (above 1440: clamped)
        const Datagram frame = FrameBytes(frameNumber, length);
        sent[frameNumber] = frame;
        corrupted.emplace(frameNumber, false);  // a stray datagram may have named it already
        FragmentAndSend(
            PacketType::Video, (op & 0x80) != 0, parity, frameNumber, sequence, frameNumber * 3000u,
            frame.data(), frame.size(), maxPayload,
            [&](const uint8_t* d, size_t n) { inFlight.emplace_back(d, d + n); }, (op & 0x40) != 0);
        ++frameNumber;
        break;
      }
      case 1:  // lose one
        if (!inFlight.empty()) inFlight.erase(inFlight.begin() + script.Byte() % inFlight.size());
        break;
      case 2: {  // change one byte of one
        if (inFlight.empty()) break;
        Datagram& d = inFlight[script.Byte() % inFlight.size()];
        const size_t at = script.Word() % d.size();
        const uint8_t to = script.Byte();
        if (d[at] == to) break;
        const int before = frameOf(d);
        d[at] = to;
        for (int f : {before, frameOf(d)}) {
          if (f >= 0) corrupted[static_cast<uint16_t>(f)] = true;
        }
        break;
      }
      case 3: {  // deliver them all, in an order the script picks, some time later
        const size_t rotate = inFlight.empty() ? 0 : script.Byte() % inFlight.size();
        const bool reverse = (op & 0x80) != 0;
        now += script.Byte() * 1000;
        std::rotate(inFlight.begin(), inFlight.begin() + rotate, inFlight.end());
        if (reverse) std::reverse(inFlight.begin(), inFlight.end());
        for (const Datagram& d : inFlight) deliver(d);
        if ((op & 0x40) != 0) {
          for (const Datagram& d : inFlight) deliver(d);  // and each one twice
        }
        inFlight.clear();
        break;
      }
      case 4: {  // a stray datagram of raw bytes; its frame, if any, is no longer trusted
        const Datagram stray = script.Bytes(script.Byte() % 96);
        const int f = frameOf(stray);
        if (f >= 0) corrupted[static_cast<uint16_t>(f)] = true;
        deliver(stray);
        break;
      }
      case 5:  // time passes
        now += script.Word() * 100;
        assembler.Expire(now, out);
        break;
    }
  }
  for (const Datagram& d : inFlight) deliver(d);
  assembler.Flush(out);
  Check(assembler.PendingFrames() == 0);

  for (const Phone::MediaFrame& frame : out.frames) {
    const auto cut = sent.find(frame.frameNumber);
    // Frame numbers wrap only after 65536 frames; a script cuts at most 64.
    if (cut == sent.end() || corrupted[frame.frameNumber]) continue;
    Check(frame.data == cut->second);
  }
  return 0;
}
