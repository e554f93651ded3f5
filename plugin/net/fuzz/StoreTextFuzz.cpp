// Fuzz target: the store files' text as the readers take it ("install.json", the trusted-peers
// files). Whatever the bytes, reading never fails, and what was read survives a write and a read
// again unchanged: the peers parsed from any text are the peers parsed from their own file text,
// and any value escaped for a file reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/StoreText.h"
#include "net/TrustedPeers.h"

namespace {

using namespace Glasswing;

void Check(bool holds) {
  if (!holds) std::abort();
}

bool Same(const std::vector<TrustedPeer>& a, const std::vector<TrustedPeer>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].token != b[i].token ||
        a[i].firstPaired != b[i].firstPaired) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Trusted peers: parsed, written, parsed again.
  const std::vector<TrustedPeer> peers = ParseTrustedPeers(text);
  for (const TrustedPeer& peer : peers) Check(!peer.id.empty() && !peer.token.empty());
  const std::string written = SerializeTrustedPeers(peers);
  const std::vector<TrustedPeer> again = ParseTrustedPeers(written);
  Check(Same(peers, again));
  Check(SerializeTrustedPeers(again) == written);  // a rewritten file reads cleanly

  // The install identity's keys and every object's end.
  for (const char* key : {"id", "name", "discoverable", "token", "firstPaired"}) {
    const std::string value = StoreText::ReadValue(text, key);
    const std::string line = std::string("{\"") + key + "\":\"" + StoreText::Escape(value) + "\"}";
    Check(StoreText::ReadValue(line, key) == value);
  }
  for (size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    const size_t close = StoreText::FindObjectEnd(text, open);
    Check(close == std::string_view::npos || (close > open && text[close] == '}'));
  }

  // The bytes themselves as a value.
  const std::string asValue(text);
  Check(StoreText::ReadValue("{\"name\":\"" + StoreText::Escape(asValue) + "\"}", "name") ==
        asValue);
  return 0;
}
