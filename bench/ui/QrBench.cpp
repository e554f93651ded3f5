// QrCode::EncodeText for the pairing link the setup window shows (built again whenever the link
// changes, at most on every half-second refresh), against the smallest symbol (the empty text,
// version 1) and the largest (1272 bytes, version 40) in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "RatioReporter.h"
#include "ui/QrCode.h"

namespace {

using Glasswing::QrCode;

// A pairing link with both VPN items, as long as it gets for a usual computer name.
const std::string kPairingLink =
    "glasswing://pair?v=3&id=3F2504E0-4F89-11D3-9A0C-0305E82C3301&name=StudioMacPro2"
    "&pv=0.3.2&ts=100.101.102.103&vpn=10.8.0.2";

void BM_QrEncode(benchmark::State& state, std::string text) {
  int version = 0;
  for (auto _ : state) {
    const QrCode code = QrCode::EncodeText(text);
    version = code.version;
    benchmark::DoNotOptimize(version);
  }
  state.counters["version"] = version;
}

BENCHMARK_CAPTURE(BM_QrEncode, empty, std::string());
BENCHMARK_CAPTURE(BM_QrEncode, pairing_link, kPairingLink);
BENCHMARK_CAPTURE(BM_QrEncode, max_1272, std::string(1272, 'a'));

void Summary(const GlasswingBench::RatioReporter& r) {
  const double empty = r.SecondsPerIteration("BM_QrEncode/empty");
  const double link = r.SecondsPerIteration("BM_QrEncode/pairing_link");
  const double max = r.SecondsPerIteration("BM_QrEncode/max_1272");
  if (empty <= 0 || link <= 0 || max <= 0) return;
  std::printf("\nQrCode::EncodeText (fastest of %d repetitions)\n",
              r.Repetitions("BM_QrEncode/pairing_link"));
  std::printf(
      "pairing link (%zu bytes, version %.0f): %.1f us = %.2f x the empty text's %.1f us;"
      " %.4f %% of the 0.5 s refresh period\n",
      kPairingLink.size(), r.Counter("BM_QrEncode/pairing_link", "version"), link * 1e6,
      link / empty, empty * 1e6, link / 0.5 * 100.0);
  std::printf("version 40 (1272 bytes): %.1f us = %.2f x the pairing link\n", max * 1e6,
              max / link);
}
const bool kSummary = GlasswingBench::RegisterSummary(&Summary);

}  // namespace
