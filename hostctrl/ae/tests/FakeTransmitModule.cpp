// A module in the streaming plug-in's place: built under its file name, it exports the host-event
// entry and counts what the After Effects plug-in reports through it.
#include <atomic>
#include <cstdint>

namespace {
std::atomic<int> gToggles{0};
std::atomic<int> gOthers{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) void gw_transmit_host_event(int32_t event) {
  (event == 0 ? gToggles : gOthers).fetch_add(1);
}

// How many toggles (event 0) and other events came so far.
extern "C" __attribute__((visibility("default"))) void gw_fake_transmit_events(int* toggles,
                                                                               int* others) {
  *toggles = gToggles.load();
  *others = gOthers.load();
}
