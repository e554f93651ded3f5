/*
 * Recycles datagram buffers, and the lists that carry them, between Take and Give. Ownership moves
 * with the list both ways, and mutex_ guards what is kept in between. Take returns count empty
 * buffers, each with room for a full datagram.
 */
#include "net/DatagramPool.h"

#include <algorithm>
#include <utility>

#include "net/MediaPacket.h"

namespace Glasswing {

static_assert(DatagramPool::kBufferCapacity == kMaxDatagramSize);

DatagramPool::Datagrams DatagramPool::Take(size_t count) {
  Datagrams list;
  size_t reused = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!lists_.empty()) {
      list = std::move(lists_.back());
      lists_.pop_back();
    }
    // With count 5 and 3 buffers kept, 3 are reused here and 2 are allocated after the lock is
    // released.
    reused = std::min(count, buffers_.size());
    if (list.capacity() < count) list.reserve(count);
    for (size_t i = 0; i < reused; ++i) {
      list.push_back(std::move(buffers_.back()));
      buffers_.pop_back();
    }
  }
  // Allocations only until the pool holds what streaming needs; never under the lock.
  for (size_t i = reused; i < count; ++i) {
    list.emplace_back();
    list.back().reserve(kBufferCapacity);
  }
  return list;
}

void DatagramPool::Give(Datagrams&& datagrams) {
  Datagrams list = std::move(datagrams);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Datagram& buffer : list) {
      if (buffers_.size() >= kMaxKeptBuffers) break;
      // Keeping a smaller buffer would break Take's promise of full capacity, so it is left in the
      // list to be freed.
      if (buffer.capacity() < kBufferCapacity) continue;
      buffer.clear();
      buffers_.push_back(std::move(buffer));
    }
    if (lists_.size() < kMaxKeptLists) {
      list.clear();  // the moved-from buffers, and frees those beyond the limit
      lists_.push_back(std::move(list));
    }
  }
}

size_t DatagramPool::KeptBuffers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffers_.size();
}

}  // namespace Glasswing
