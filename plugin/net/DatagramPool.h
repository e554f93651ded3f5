// Datagram buffers for the media path, used again and again. The frame path takes one list of
// buffers for each frame group it cuts; the pacer gives the list back once its datagrams are on
// the wire. A buffer holds the largest datagram without growing, so once the pool has seen a few
// frames, steady streaming allocates no datagram at all. The pool keeps at most kMaxKeptBuffers
// buffers and kMaxKeptLists lists; what is given beyond that is freed.
//
// Threads: Take and Give from any thread at once (the encoder's output thread, the host's audio
// thread, the pacer's sender). One mutex, a leaf: nothing else is locked or called under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Glasswing {

class DatagramPool {
 public:
  using Datagram = std::vector<uint8_t>;
  using Datagrams = std::vector<Datagram>;

  // Header, the largest fragment payload and the send-time trailer.
  static constexpr size_t kBufferCapacity = 1466;
  // About 6 MB: the pacer's queue full of the largest frames it keeps (five video groups of a few
  // hundred datagrams, four audio groups) with the frame being cut and the one being sent.
  static constexpr size_t kMaxKeptBuffers = 4096;
  static constexpr size_t kMaxKeptLists = 32;

  // A list of `count` empty buffers, each with room for kBufferCapacity bytes.
  Datagrams Take(size_t count);
  // Takes back a list and its buffers (whatever they hold).
  void Give(Datagrams&& datagrams);

  size_t KeptBuffers() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Datagram> buffers_;  // empty, capacity kBufferCapacity or more
  std::vector<Datagrams> lists_;   // empty, with the capacity they had
};

}  // namespace Glasswing
