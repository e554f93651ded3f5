// NetworkTransport: the DNS-SD advertiser and the values it advertises.
#include <mutex>

#include "foundation/BuildVersion.h"
#include "net/InstallIdentity.h"
#include "net/NetworkLog.h"
#include "net/NetworkTransport.h"

namespace Glasswing {
namespace {

// The pointer borrows the string's own buffer, so it is good only while that string lives
// unchanged.
const char* OrNone(const std::string& s) { return s.empty() ? "none" : s.c_str(); }

}  // namespace

// Asks for the install identity on every call instead of keeping a copy, so a record built after a
// rename carries the new name.
IServiceAdvertiser::TxtRecord AdvertisedTxt(uint8_t nh, const AdvertisedVpn& vpn, bool transmit) {
  const InstallIdentity identity = LoadOrCreateInstallIdentity();
  const HostInfo::HostApp host = HostInfo::DetectedHost();
  IServiceAdvertiser::TxtRecord txt;
  txt.id = HostInfo::DerivedMdnsId(identity.id, host);
  txt.name = HostInfo::DerivedDisplayName(identity.name, host);
  txt.transmit = transmit;
  txt.pv = kBuildVersion;
  txt.nh = nh;
  txt.ts = vpn.ts;
  txt.vpn = vpn.vpn;
  return txt;
}

// Both failure paths leave advertiser_ null, because the old registration is dropped first;
// UpdateTxtLocked then does nothing until a later start succeeds.
void NetworkTransport::StartAdvertiserLocked(const char* nullLog, const char* failLog) {
  advertiser_.reset();  // deleting an advertiser ends its registration
  std::unique_ptr<IServiceAdvertiser> advertiser =
      options_.advertiserFactory ? options_.advertiserFactory() : IServiceAdvertiser::Create();
  if (!advertiser) {
    GW_LOG_INFO(NetworkLog(), "%{public}s", nullLog);
    return;
  }
  // Health and VPN values that were stored while nothing was advertised enter the record here.
  if (!advertiser->Start(controlPort_.load(), AdvertisedTxt(advertisedHealth_.load(),
                                                            advertisedVpn_, AnyInstanceActive()))) {
    GW_LOG_ERROR(NetworkLog(), "%{public}s", failLog);
    return;
  }
  // Kept only once Start has succeeded, so a non-null advertiser_ means a started one; a failed
  // one is destroyed on return.
  advertiser_ = std::move(advertiser);
}

void NetworkTransport::UpdateTxtLocked() {
  if (advertiser_)
    advertiser_->UpdateTxt(
        AdvertisedTxt(advertisedHealth_.load(), advertisedVpn_, AnyInstanceActive()));
}

void NetworkTransport::SetDiscoverable(bool on) {
  const bool before = discoverable_.exchange(on);
  if (before == on) return;
  GW_LOG_INFO(NetworkLog(), "SetDiscoverable %{public}s → %{public}s", before ? "true" : "false",
              on ? "true" : "false");
  std::lock_guard<std::mutex> lock(advertiserMutex_);
  if (!on) {
    if (advertiser_) {
      advertiser_->Stop();
      advertiser_.reset();
    }
    return;
  }
  // With the server stopped, only the flag changes.
  if (!running_.load()) return;
  StartAdvertiserLocked("SetDiscoverable: advertiser factory null — mDNS skipped",
                        "SetDiscoverable: advertiser start failed");
}

void NetworkTransport::RefreshAdvertisedIdentity() {
  std::lock_guard<std::mutex> lock(advertiserMutex_);
  if (!advertiser_ || !running_.load()) return;
  // The registration's name is the display name, so only a new registration renames the service.
  GW_LOG_INFO(NetworkLog(), "install identity changed — advertising again");
  StartAdvertiserLocked("RefreshAdvertisedIdentity: advertiser factory null — mDNS skipped",
                        "RefreshAdvertisedIdentity: advertiser start failed");
}

void NetworkTransport::SetAdvertisedNetworkHealth(uint8_t nh) {
  std::lock_guard<std::mutex> lock(advertiserMutex_);
  // The exchange comes first so that the value is stored even without an advertiser: going from 0
  // to 2 then returns here, and the next start advertises 2. A repeated 2 also returns, sparing a
  // needless TXT update.
  if (advertisedHealth_.exchange(nh) == nh || !advertiser_) return;
  GW_LOG_INFO(NetworkLog(), "[net] advertising nh=0x%02x", static_cast<unsigned>(nh));
  UpdateTxtLocked();
}

void NetworkTransport::RefreshAdvertisedVpnAddresses() {
  // The addresses are gathered before the lock is taken, so other users of the advertiser do not
  // wait for the lookup.
  const AdvertisedVpn fields = AdvertisedVpnFields(VpnAddresses());
  std::lock_guard<std::mutex> lock(advertiserMutex_);
  if (fields == advertisedVpn_) return;
  GW_LOG_INFO(NetworkLog(),
              "[net] VPN addresses ts=%{public}s vpn=%{public}s → ts=%{public}s vpn=%{public}s",
              OrNone(advertisedVpn_.ts), OrNone(advertisedVpn_.vpn), OrNone(fields.ts),
              OrNone(fields.vpn));
  // Assigned after the log line, which prints the old values, and before UpdateTxtLocked, which
  // reads the new ones.
  advertisedVpn_ = fields;
  UpdateTxtLocked();
}

}  // namespace Glasswing
