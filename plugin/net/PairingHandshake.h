// The pairing handshake that opens every control connection, run on the connection's reader thread
// before anything else:
//
//   phone                                            plug-in
//   0x30 ClientHello [n][id][n][name][n][proof]  -->            id 1-64, name 0-128, proof 0-128
//   bytes
//                                                <--  0x33 [0x20][32-byte hello answer]   trusted
//                                                reconnect
//                                                <--  0x31                                 code
//                                                challenge
//   0x32 PairingCode [6 ASCII digits]            -->
//                                                <--  0x33 [0x40][64-char session token]   paired
//                                                <--  0x34                                 refused
//
// A phone that paired before proves with its hello proof that it still holds its session token and
// is let in at once. Any other phone must send the six-digit code shown in the pairing dialog; it
// then gets a new token, stored as a trusted peer of this host application. Heartbeats (0x09) reach
// the connection between these messages.
//
// Limits that keep a host on the network from wearing the computer down or guessing the code:
//  - the whole ClientHello must have arrived within the hello deadline of the connection's accept
//    (a phone sends it at once), the code within the code deadline of the challenge (a person
//    reads the dialog and types six digits);
//  - with no dialog the code would be shown nowhere, so code pairing is refused (0x34);
//  - code pairing passes the PairingGate: one at a time, with a growing cool-down after several
//    wrong codes. The hello proof is checked before the gate and never waits for it.
//
// Threads: Run on a connection's reader thread, several connections at once. Run never closes fd;
// its caller owns the socket. The dialog's Cancel, on the dialog's thread, only shuts the read side
// of fd down, and only while Run has not returned: after that the number may belong to another
// connection, so a late Cancel does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "foundation/GWSocket.h"
#include "foundation/HostInfo.h"
#include "net/ClientHelloReader.h"

namespace Glasswing {

class ControlSender;
class HelloReplayCache;
class PairingGate;
class RefusalLog;

class PairingHandshake {
 public:
  struct Deadlines {
    // A phone sends its ClientHello right after connecting, in one small segment; three seconds
    // cover two lost segments (the first retransmissions come after 1 s and 2 s more). Longer
    // only lets a stranger that trickles bytes hold a connection slot.
    std::chrono::milliseconds hello{3000};
    // Reading the dialog and typing six digits; after two minutes the pairing is given up.
    std::chrono::milliseconds code{120000};
  };

  // All references must outlive the handshake. Lines about a refused or failed handshake go
  // through refusals (summarised under a flood). host picks the trusted-peer file.
  PairingHandshake(ControlSender& sender, HelloReplayCache& replayCache, PairingGate& gate,
                   RefusalLog& refusals, Deadlines deadlines,
                   HostInfo::HostApp host = HostInfo::DetectedHost());

  // Why no ClientHello was had from a connection.
  enum class HelloFailure : uint8_t {
    Closed,     // the connection ended (before any byte, or inside the message)
    TimedOut,   // the hello deadline passed first
    NotAHello,  // the first byte was another opcode
    Malformed,  // a field longer than its limit
    EmptyId,    // complete, but without an id
  };

  // Runs the handshake on fd. Returns the phone's session token (the stored one after a hello
  // proof, the new one after a code), empty on every failure. outId and outName are set as soon as
  // the ClientHello has been read and accepted. The hello deadline counts from the call.
  std::string Run(GWSocket::Handle fd, std::string& outId, std::string& outName);

  // The rest of the handshake, after a whole ClientHello with a non-empty id was read from fd by
  // the caller (the control server's accept thread gathers it).
  std::string Continue(GWSocket::Handle fd, const ClientHelloMessage& hello, std::string& outId,
                       std::string& outName);

  // The failure of a ClientHello that reader was gathering: the reason, or none when it is
  // complete with an id. For a reader still Reading, ended says how its connection stopped.
  static HelloFailure FailureOf(const ClientHelloReader& reader, HelloFailure ended);
  // Writes the line for a ClientHello that failed (summarised under a flood).
  void ReportHelloFailure(HelloFailure failure, const ClientHelloReader& reader);

  std::chrono::milliseconds HelloDeadline() const { return deadlines_.hello; }

 private:
  std::string PairWithCode(GWSocket::Handle fd, const std::string& id, const std::string& name);

  ControlSender& sender_;
  HelloReplayCache& replayCache_;
  PairingGate& gate_;
  RefusalLog& refusals_;
  const Deadlines deadlines_;
  const HostInfo::HostApp host_;
};

}  // namespace Glasswing
