// cm256's C interface (Cauchy Reed-Solomon erasure code over GF(256)) on top of Debian's cm256cc.
//
// cm256cc produces recovery blocks byte-identical to the reference cm256 that the phone decodes
// with, but it is a C++ class whose tables live in an object. This layer gives the rest of the code
// the reference's names and keeps the class (and its header, which needs USE_SSSE3 on x86) out of
// sight. One codec is built the first time cm256_init_ runs and is never destroyed, so encoding
// stays valid while statics are torn down. After a successful cm256_init_ every function here may
// be called from any number of threads at once: the codec's tables are read-only.
#pragma once

// The codec version this layer implements; cm256_init_ refuses any other.
inline constexpr int CM256_VERSION = 2;

typedef struct cm256_encoder_params_t {
  // Original (data) block count, 1..255.
  int OriginalCount;
  // Recovery (parity) block count, 1..255; OriginalCount + RecoveryCount <= 256.
  int RecoveryCount;
  // Bytes per block; every block has this size.
  int BlockBytes;
} cm256_encoder_params;

typedef struct cm256_block_t {
  // The block's bytes (BlockBytes of them).
  void* Block;
  // Original blocks 0..OriginalCount-1; recovery block k has OriginalCount + k.
  unsigned char Index;
} cm256_block;

// Builds the codec (once per process; later calls only report). 0 on success, -10 for a version
// other than CM256_VERSION, -1 when the codec's tables could not be built.
int cm256_init_(int version);
inline int cm256_init() { return cm256_init_(CM256_VERSION); }

// Encodes params.OriginalCount blocks of `originals` into params.RecoveryCount recovery blocks
// written end to end into `recoveryBlocks` (RecoveryCount * BlockBytes bytes). Returns 0 on
// success; -1 for a count or size out of range, -2 when the counts add up to more than 256, -3 for
// a null pointer, -4 when cm256_init_ has not succeeded. Nothing is written on failure.
int cm256_encode(cm256_encoder_params params, cm256_block* originals, void* recoveryBlocks);

// Rebuilds the originals in place from any params.OriginalCount distinct blocks (originals and
// recovery blocks mixed) given in `blocks`. Recovery blocks are overwritten with the data they
// stand for and their Index is set to that original's index. Returns 0 on success; -1, -2, -3, -4
// as for cm256_encode, -5 for a duplicate or out-of-range index.
int cm256_decode(cm256_encoder_params params, cm256_block* blocks);

inline unsigned char cm256_get_recovery_block_index(cm256_encoder_params params,
                                                    int recoveryBlockIndex) {
  return static_cast<unsigned char>(params.OriginalCount + recoveryBlockIndex);
}
inline unsigned char cm256_get_original_block_index(cm256_encoder_params /*params*/,
                                                    int originalBlockIndex) {
  return static_cast<unsigned char>(originalBlockIndex);
}
