// A test phone this host already trusts, as pairing would have left it, and its connection to the
// real module once the host has created its instance (NETNS: the host's fixed control port).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "foundation/HostInfo.h"
#include "net/TrustedPeers.h"
#include "phone/ControlOpcodes.h"
#include "phone/PairingClient.h"
#include "phone/TestPhone.h"

namespace Glasswing::Testing {

// Trusts a phone with this id and name under a fresh token (given back in token, for the phone's
// SetToken) and returns its configuration for the detected host's control port.
inline Phone::PhoneConfig TrustedPhoneConfig(const std::string& id, const std::string& name,
                                             std::string& token) {
  TrustedPeer peer;
  peer.id = id;
  peer.name = name;
  peer.token = GenerateSessionToken();
  peer.firstPaired = "2025-05-01T09:30:00Z";
  UpsertTrustedPeer(peer);
  token = peer.token;
  Phone::PhoneConfig c;
  c.controlPort = static_cast<uint16_t>(HostInfo::ControlPort(HostInfo::DetectedHost()));
  c.id = peer.id;
  c.name = peer.name;
  return c;
}

// Starts the phone's media and connects it as a trusted phone: the control server listens from
// its own thread soon after the instance is created, so a closed connection is tried again for a
// while. Done once the hub's first announcement has come (the phone is promoted).
inline ::testing::AssertionResult ConnectTrusted(Phone::TestPhone& phone) {
  using namespace std::chrono_literals;
  if (!phone.StartMedia())
    return ::testing::AssertionFailure() << "the phone's media did not start";
  Phone::PairResult r = phone.Connect();
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       r.outcome == Phone::PairOutcome::Closed && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
    r = phone.Connect();
  }
  if (r.outcome != Phone::PairOutcome::Trusted) {
    return ::testing::AssertionFailure()
           << "the phone connected as " << Phone::PairOutcomeName(r.outcome) << ", not as trusted";
  }
  if (!phone.Control().WaitFor(Phone::FromComputer::kTransmitState, 5s)) {
    return ::testing::AssertionFailure() << "no transmit state came after connecting";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace Glasswing::Testing
