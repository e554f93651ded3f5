// What the datagram benches measure our paths against: cm256 alone, encoding the parity blocks of
// one frame cut into blocks of one size, and the frame of random bytes they all start from.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cm256/cm256.h"

namespace Glasswing::Bench {

// The same bytes on every call, so that every bench sees one frame.
inline std::vector<uint8_t> RandomFrame(size_t bytes) {
  std::mt19937 rng(7);
  std::vector<uint8_t> frame(bytes);
  for (auto& b : frame) b = static_cast<uint8_t>(rng());
  return frame;
}

// Times cm256_encode of `parity` recovery blocks over frame, zero-padded to `data` blocks of
// `block` bytes; reports the bytes of the frame per iteration and the counters D and P.
inline void RunRawCm256Encode(benchmark::State& state, const std::vector<uint8_t>& frame,
                              size_t data, size_t parity, size_t block) {
  std::vector<uint8_t> padded(data * block, 0);
  std::memcpy(padded.data(), frame.data(), frame.size());
  std::vector<cm256_block> blocks(data);
  for (size_t i = 0; i < data; ++i) {
    blocks[i].Block = padded.data() + i * block;
    blocks[i].Index = static_cast<unsigned char>(i);
  }
  std::vector<uint8_t> recovery(parity * block);
  const cm256_encoder_params params{static_cast<int>(data), static_cast<int>(parity),
                                    static_cast<int>(block)};
  if (cm256_init() != 0) state.SkipWithError("cm256 unavailable");
  for (auto _ : state) {
    if (cm256_encode(params, blocks.data(), recovery.data()) != 0) state.SkipWithError("encode");
    benchmark::DoNotOptimize(recovery.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
  state.counters["D"] = static_cast<double>(data);
  state.counters["P"] = static_cast<double>(parity);
}

}  // namespace Glasswing::Bench
