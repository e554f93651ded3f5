// The host's C function tables carry no context pointer, so a fake suite that must find its object
// from inside a C function claims one of a fixed number of slots. Each slot has its own function
// table, built from thunks instantiated over the slot index, that look the object up in the slot.
//
// A slot is claimed by the object's constructor and freed by its destructor; calls through the
// table must have ended before that (the same rule a real host's suites impose: a suite is not
// used after the host is gone). Any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace Glasswing {
namespace HostKit {

// Sixteen live fakes of one kind per process: more than any test or the stand-in host needs.
inline constexpr size_t kContextSlotCount = 16;

template <class T>
class ContextSlots {
 public:
  // The index of a free slot now holding object; -1 when every slot is taken.
  static int Claim(T* object) {
    for (size_t i = 0; i < kContextSlotCount; ++i) {
      T* expected = nullptr;
      if (slots_[i].compare_exchange_strong(expected, object)) return static_cast<int>(i);
    }
    return -1;
  }

  static void Free(int index, T* object) {
    if (index < 0 || static_cast<size_t>(index) >= kContextSlotCount) return;
    T* expected = object;
    slots_[static_cast<size_t>(index)].compare_exchange_strong(expected, nullptr);
  }

  static T* At(size_t index) { return slots_[index].load(); }

 private:
  static inline std::array<std::atomic<T*>, kContextSlotCount> slots_{};
};

template <class Table, template <size_t> class Maker, size_t... I>
constexpr std::array<Table, sizeof...(I)> BuildSlotTables(std::index_sequence<I...>) {
  return {Maker<I>::Make()...};
}

// One table per slot, from Maker<I>::Make(): a constexpr function returning the table whose
// thunks call ContextSlots<T>::At(I).
template <class Table, template <size_t> class Maker>
constexpr std::array<Table, kContextSlotCount> SlotTables() {
  return BuildSlotTables<Table, Maker>(std::make_index_sequence<kContextSlotCount>());
}

}  // namespace HostKit
}  // namespace Glasswing
