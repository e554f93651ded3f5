// A module that exports a control bridge the way the host control plug-ins do, built under several
// file names: the exact names the bridge client looks for and look-alikes it must pass over. Its
// record answers and counts as the test sets it.
#include <atomic>
#include <cstdint>

#include "bridge/GWCtrlBridge.h"

namespace {

std::atomic<int32_t> gAnswer{GW_CTRL_DONE};
std::atomic<int> gCalls{0};
std::atomic<int32_t> gLastOp{-1};

int32_t Dispatch(GWCtrlOpcode op) {
  gCalls.fetch_add(1);
  gLastOp.store(op);
  return gAnswer.load();
}

GWCtrlBridge gBridge = {&Dispatch, GW_CTRL_BRIDGE_VERSION};

}  // namespace

extern "C" __attribute__((visibility("default"))) GWCtrlBridge* gw_ctrl_bridge_get(void) {
  return &gBridge;
}

// installed: dispatch set or null; version: the record's; answer: what dispatch returns.
extern "C" __attribute__((visibility("default"))) void gw_fake_bridge_set(int installed,
                                                                          uint32_t version,
                                                                          int32_t answer) {
  GWCtrlBridgeStoreDispatch(&gBridge, installed ? &Dispatch : nullptr);
  gBridge.version = version;
  gAnswer.store(answer);
}

extern "C" __attribute__((visibility("default"))) int gw_fake_bridge_calls(int32_t* lastOp) {
  if (lastOp) *lastOp = gLastOp.load();
  return gCalls.load();
}
