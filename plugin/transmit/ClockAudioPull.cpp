/*
 * Fetches one tick's stereo audio into reused buffers and hands it to the sender. The buffers are
 * sized before their pointers are taken, because a resize may move the storage. A negative fetch
 * result counts as a failure and ends the tick before anything is sent.
 */
#include "transmit/ClockAudioPull.h"

#include "transmit/TransmitLog.h"

namespace Glasswing {

bool ClockAudioPull::Pull(const Fetch& fetch, int32_t playId, uint32_t samples, uint32_t sampleRate,
                          const Send& send) {
  if (samples == 0 || !fetch) return false;
  // resize keeps the capacity when shrinking and zero-fills what it adds.
  left_.resize(samples);
  right_.resize(samples);
  float* buffers[kChannels] = {left_.data(), right_.data()};
  const int32_t result = fetch(playId, buffers, samples);
  if (result < 0) {
    const uint64_t failure = ++failures_;
    // Logs failures 1, 100, 200 and so on, so a host that keeps failing does not flood the log.
    if (failure == 1 || failure % kFailureLogEvery == 0) {
      GW_LOG_DEBUG(TransmitLog(), "[dx] GetNextAudioBuffer err=0x%08x (want=%u playID=%d)",
                   static_cast<uint32_t>(result), samples, playId);
    }
    return false;
  }
  if (send) send(buffers, samples, kChannels);
  const uint64_t pull = ++pulls_;
  if (pull == 1 || pull % kPullLogEvery == 0) {
    GW_LOG_DEBUG(TransmitLog(), "[dx] pull audio #%llu: samples=%u rate=%u",
                 static_cast<unsigned long long>(pull), samples, sampleRate);
  }
  return true;
}

}  // namespace Glasswing
