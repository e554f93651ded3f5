/*
 * Builds the record by appending one length-prefixed string per field, so the order of the calls
 * is the order of the bytes.
 */
#include "net/TxtRecord.h"

#include <string>

#include "net/Utf8Cut.h"

namespace Glasswing {
namespace {

void AppendEntry(std::vector<uint8_t>& out, const std::string& entry) {
  // The size has to fit the one length byte: 256 would become 0 in the cast below, and a reader
  // would then lose its place.
  if (entry.empty() || entry.size() > kTxtEntryMaxBytes) return;
  out.push_back(static_cast<uint8_t>(entry.size()));
  out.insert(out.end(), entry.begin(), entry.end());
}

}  // namespace

std::vector<uint8_t> BuildTxtRecord(const IServiceAdvertiser::TxtRecord& txt) {
  std::vector<uint8_t> out;
  AppendEntry(out, "ver=5");
  AppendEntry(out, "id=" + txt.id);
  AppendEntry(out, "name=" + Utf8Prefix(txt.name, kTxtNameMaxBytes));
  AppendEntry(out, std::string("transmit=") + (txt.transmit ? "1" : "0"));
  AppendEntry(out, "pv=" + txt.pv);
  if (txt.nh != 0) AppendEntry(out, "nh=" + std::to_string(txt.nh));
  if (!txt.ts.empty()) AppendEntry(out, "ts=" + txt.ts);
  if (!txt.vpn.empty()) AppendEntry(out, "vpn=" + txt.vpn);
  return out;
}

}  // namespace Glasswing
