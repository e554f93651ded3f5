#include "cm256/cm256.h"

// cm256cc's header picks its SIMD register type from these macros and does not compile without
// one of them; the Debian library is built with the SSSE3 variant on x86.
#if defined(__x86_64__) || defined(__i386__)
#ifndef USE_SSSE3
#define USE_SSSE3
#endif
#elif defined(__aarch64__) || defined(__arm__)
#ifndef USE_NEON
#define USE_NEON
#endif
#endif
#include <cm256cc/cm256.h>

#include <cstddef>
#include <mutex>

namespace {

using Codec = CM256;

static_assert(sizeof(cm256_block) == sizeof(Codec::cm256_block));
static_assert(offsetof(cm256_block, Block) == offsetof(Codec::cm256_block, Block));
static_assert(offsetof(cm256_block, Index) == offsetof(Codec::cm256_block, Index));

// The block tables are passed by value into cm256cc's own record type; at most 256 entries.
constexpr int kMaxBlocks = 256;

std::once_flag gCodecOnce;
// Built once under gCodecOnce and leaked on purpose (about 140 KB of tables): encoders on other
// threads may still be running while statics are destroyed. Its constructor (cm256cc 1.1.0)
// writes one line, "gf256_ctx::gf256_init_: initialized", to standard error; redirecting the
// process's stderr around it would race with every other thread's output, so the line stays.
Codec* gCodec = nullptr;

Codec* ReadyCodec() {
  // call_once publishes gCodec to every thread that passes through it afterwards.
  std::call_once(gCodecOnce, [] {
    Codec* codec = new Codec();
    if (codec->isInitialized()) {
      gCodec = codec;
    } else {
      delete codec;
    }
  });
  return gCodec;
}

int CheckParams(const cm256_encoder_params& params) {
  if (params.OriginalCount <= 0 || params.RecoveryCount <= 0 || params.BlockBytes <= 0) return -1;
  if (params.OriginalCount + params.RecoveryCount > kMaxBlocks) return -2;
  return 0;
}

Codec::cm256_encoder_params ToCodec(const cm256_encoder_params& params) {
  Codec::cm256_encoder_params out;
  out.OriginalCount = params.OriginalCount;
  out.RecoveryCount = params.RecoveryCount;
  out.BlockBytes = params.BlockBytes;
  return out;
}

}  // namespace

int cm256_init_(int version) {
  if (version != CM256_VERSION) return -10;
  return ReadyCodec() != nullptr ? 0 : -1;
}

int cm256_encode(cm256_encoder_params params, cm256_block* originals, void* recoveryBlocks) {
  if (const int bad = CheckParams(params); bad != 0) return bad;
  if (originals == nullptr || recoveryBlocks == nullptr) return -3;
  Codec* codec = ReadyCodec();
  if (codec == nullptr) return -4;
  Codec::cm256_block blocks[kMaxBlocks];
  for (int i = 0; i < params.OriginalCount; ++i) {
    blocks[i].Block = originals[i].Block;
    blocks[i].Index = originals[i].Index;
  }
  return codec->cm256_encode(ToCodec(params), blocks, recoveryBlocks);
}

int cm256_decode(cm256_encoder_params params, cm256_block* blocks) {
  if (const int bad = CheckParams(params); bad != 0) return bad;
  if (blocks == nullptr) return -3;
  Codec* codec = ReadyCodec();
  if (codec == nullptr) return -4;
  // cm256cc trusts the indices; a duplicate or an index past the last recovery block would make
  // it read outside its tables, so they are checked here.
  bool seen[kMaxBlocks] = {};
  const int total = params.OriginalCount + params.RecoveryCount;
  for (int i = 0; i < params.OriginalCount; ++i) {
    const int index = blocks[i].Index;
    if (index >= total || seen[index] || blocks[i].Block == nullptr) return -5;
    seen[index] = true;
  }
  Codec::cm256_block table[kMaxBlocks];
  for (int i = 0; i < params.OriginalCount; ++i) {
    table[i].Block = blocks[i].Block;
    table[i].Index = blocks[i].Index;
  }
  const int result = codec->cm256_decode(ToCodec(params), table);
  if (result != 0) return result;
  for (int i = 0; i < params.OriginalCount; ++i) {
    blocks[i].Block = table[i].Block;
    blocks[i].Index = table[i].Index;
  }
  return 0;
}
