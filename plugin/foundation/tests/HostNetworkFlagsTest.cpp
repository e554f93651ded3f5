/*
 * Turns a process-wide policy setting on and off and checks that the probe's result follows each
 * change at once.
 */
#include "foundation/HostNetworkFlags.h"

#include <gtest/gtest.h>

namespace Glasswing {
namespace {

TEST(HostNetworkFlagsTest, LocalNetworkDeniedBitFollowsTheAdvertiserPolicyReport) {
  EXPECT_EQ(ProbeHostNetworkFlags("192.168.1.20"), 0);
  SetBonjourPolicyDenied(true);
  EXPECT_EQ(ProbeHostNetworkFlags("192.168.1.20"), 0x08);
  EXPECT_EQ(ProbeHostNetworkFlags(""), 0x08) << "the peer address plays no part";
  // Cleared again because the setting outlives this test and would reach later ones.
  SetBonjourPolicyDenied(false);
  EXPECT_EQ(ProbeHostNetworkFlags("192.168.1.20"), 0);
}

}  // namespace
}  // namespace Glasswing
