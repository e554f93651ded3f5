// Announces this computer to phones on the local network over DNS-SD: one "_glasswing._tcp" service
// on the control port, with a TXT record of install identity, transmit state, plug-in version,
// network-health warnings and VPN addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Glasswing {

class IServiceAdvertiser {
 public:
  // The values to advertise; see BuildTxtRecord (net/TxtRecord.h) for their byte form.
  struct TxtRecord {
    std::string id;         // host-derived install id
    std::string name;       // host-derived display name; also the DNS-SD instance name
    bool transmit = false;  // a transmit instance is active
    std::string pv;         // plug-in version
    uint8_t nh = 0;         // advertised network-health bits
    std::string ts;         // Tailscale address, may be empty
    std::string vpn;        // other VPN addresses, may be empty
  };

  virtual ~IServiceAdvertiser() = default;

  // Registers the service on port (host byte order). A running registration is stopped first.
  // False when the DNS-SD library refuses the registration.
  virtual bool Start(uint16_t port, const TxtRecord& txt) = 0;
  // Replaces the running registration's TXT record. False without a registration or on error.
  virtual bool UpdateTxt(const TxtRecord& txt) = 0;
  // Ends the registration and joins the pump thread; returns within about 200 ms. Idempotent.
  virtual void Stop() = 0;
  // Registered and the pump thread still delivering the library's replies.
  virtual bool IsRunning() const = 0;

  // An advertiser on the platform's DNS-SD library.
  static std::unique_ptr<IServiceAdvertiser> Create();
};

}  // namespace Glasswing
