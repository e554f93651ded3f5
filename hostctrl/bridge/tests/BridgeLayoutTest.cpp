/*
 * Checks that the bridge record and its enums have the same layout in C and C++, that their values
 * are the agreed ones, and that a call made from C reaches a C++ dispatch. The C side reports its
 * sizes and offsets through gw_bridge_c_layout, and gw_bridge_c_call plays the part of a caller.
 * The last test runs the atomic accessors on two threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <type_traits>
#include <vector>

#include "bridge/GWCtrlBridge.h"

extern "C" size_t gw_bridge_c_layout(int which);
extern "C" int32_t gw_bridge_c_call(GWCtrlBridge* bridge, int32_t op);
extern "C" void gw_bridge_c_store(GWCtrlBridge* bridge, GWCtrlDispatchFn dispatch);

namespace {

static_assert(sizeof(GWCtrlOpcode) == 4);
static_assert(std::is_same_v<std::underlying_type_t<GWCtrlOpcode>, int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<GWHostEvent>, int32_t>);
static_assert(offsetof(GWCtrlBridge, dispatch) == 0);
static_assert(offsetof(GWCtrlBridge, version) == sizeof(void*));
static_assert(sizeof(GWCtrlBridge::version) == 4);
static_assert(std::is_standard_layout_v<GWCtrlBridge>);
static_assert(GW_CTRL_BRIDGE_VERSION == 1u);

TEST(BridgeLayout, CAndCppAgree) {
  const size_t cpp[] = {sizeof(GWCtrlBridge),
                        offsetof(GWCtrlBridge, dispatch),
                        offsetof(GWCtrlBridge, version),
                        sizeof(GWCtrlOpcode),
                        sizeof(GWHostEvent),
                        alignof(GWCtrlBridge)};
  // The array follows the case order of gw_bridge_c_layout, so index 2 is the offset of version on
  // both sides. An index past 5 would answer (size_t)-1.
  for (int i = 0; i < static_cast<int>(std::size(cpp)); ++i) {
    EXPECT_EQ(gw_bridge_c_layout(i), cpp[i]) << "entry " << i;
  }
}

TEST(BridgeLayout, ValuesAreTheSharedOnes) {
  struct Case {
    int32_t value;
    int32_t expected;
  };
  const Case cases[] = {
      {GWCtrlOpcode_PlayPause, 0},
      {GWCtrlOpcode_StepForward, 1},
      {GWCtrlOpcode_StepBack, 2},
      {GWCtrlOpcode_StepForwardBig, 3},
      {GWCtrlOpcode_StepBackBig, 4},
      {GWCtrlOpcode_GotoStart, 5},
      {GWCtrlOpcode_GotoEnd, 6},
      {GWCtrlOpcode_ShuttleLeft, 7},
      {GWCtrlOpcode_ShuttleStop, 8},
      {GWCtrlOpcode_ShuttleRight, 9},
      {GWCtrlOpcode_NudgeInitialFrame, 10},
      {GWHostEvent_HostPreviewToggled, 0},
      {GW_CTRL_DONE, 0},
      {GW_CTRL_UNAVAILABLE, -1},
      {GW_CTRL_HOST_CALL_FAILED, -2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected);
}

std::vector<int32_t> gSeen;
int32_t Record(GWCtrlOpcode op) {
  gSeen.push_back(op);
  // One opcode fails, so that a negative result is seen to cross the language border too.
  return op == GWCtrlOpcode_StepBack ? GW_CTRL_HOST_CALL_FAILED : GW_CTRL_DONE;
}

TEST(BridgeLayout, ACallerBuiltAsCReachesADispatchBuiltAsCpp) {
  GWCtrlBridge bridge{nullptr, GW_CTRL_BRIDGE_VERSION};
  EXPECT_EQ(gw_bridge_c_call(&bridge, 0), -101);  // not ready
  gw_bridge_c_store(&bridge, &Record);
  EXPECT_EQ(GWCtrlBridgeLoadDispatch(&bridge), &Record);
  gSeen.clear();
  // Values past the named ones travel unchanged: the receiver decides what they mean.
  EXPECT_EQ(gw_bridge_c_call(&bridge, 1), 0);
  EXPECT_EQ(gw_bridge_c_call(&bridge, 2), -2);
  EXPECT_EQ(gw_bridge_c_call(&bridge, 11), 0);
  // The enum's fixed int32_t type makes -1 a value it can hold, so it arrives unchanged.
  EXPECT_EQ(gw_bridge_c_call(&bridge, -1), 0);
  EXPECT_EQ(gSeen, (std::vector<int32_t>{1, 2, 11, -1}));

  // The version is checked before dispatch is read, so Record is not called although it is still
  // installed.
  bridge.version = 2;
  EXPECT_EQ(gw_bridge_c_call(&bridge, 1), -100);
  EXPECT_EQ(gw_bridge_c_call(nullptr, 1), -100);
}

int32_t Zero(GWCtrlOpcode) { return 0; }

// The owner flips the pointer on one thread while a caller reads it on another (TSan checks it).
TEST(BridgeLayout, DispatchIsStoredAndLoadedAtomically) {
  GWCtrlBridge bridge{nullptr, GW_CTRL_BRIDGE_VERSION};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    // Even i stores null and odd i stores Zero; the last pass, i = 19999, leaves Zero installed.
    for (int i = 0; i < 20000; ++i) GWCtrlBridgeStoreDispatch(&bridge, (i % 2) ? &Zero : nullptr);
    stop = true;
  });
  while (!stop) {
    GWCtrlDispatchFn d = GWCtrlBridgeLoadDispatch(&bridge);
    ASSERT_TRUE(d == nullptr || d == &Zero);
    // The call goes through the local copy: the owner may have stored null since the load.
    if (d) {
      EXPECT_EQ(d(GWCtrlOpcode_PlayPause), 0);
    }
  }
  owner.join();
}

}  // namespace
