// Pieces shared by the block routines, and the routine switch for tests.
// Only the hash module and its tests include this file.
#pragma once

#include <cstdint>

#include "runtime/hash/hash.h"

namespace brim {

// Joins two lane values; the order matters (K2 salts l, K1 salts r).
inline uint64_t Hash_combine(uint64_t l, uint64_t r) { return Hash_fold(l ^ kHashK2, r ^ kHashK1); }

inline uint64_t Hash_tree8(const uint64_t t[8]) {
  return Hash_combine(Hash_combine(Hash_combine(t[0], t[1]), Hash_combine(t[2], t[3])),
                      Hash_combine(Hash_combine(t[4], t[5]), Hash_combine(t[6], t[7])));
}

// combine(combine(0, 0), combine(0, 0)): stands in for the VAES routine's
// empty group.
inline constexpr uint64_t kHashEmptyGroup = 0x209fb5d75632174cull;

// How far ahead of the current chunk the AES routines prefetch. Nearer
// distances (768 bytes and below) measured slower than no prefetch at all
// on the AVX2 processors this engine targets.
inline constexpr uint64_t kHashPrefetchAhead = 4096;

// Start values of the eight CRC lanes. The sums keep their carry: a lane
// that is never updated enters the final tree with its full 64-bit value.
inline void Hash_crc_lanes_init(uint64_t seed, uint64_t c[8]) {
  const uint64_t lo = seed & 0xffffffffull;
  const uint64_t hi = seed >> 32;
  c[0] = lo;
  c[1] = hi;
  c[2] = lo ^ (kHashK2 >> 32);
  c[3] = hi ^ (kHashK1 >> 32);
  c[4] = lo + (kHashK2 >> 32);
  c[5] = hi + (kHashK1 >> 32);
  c[6] = c[2] + 0x85ebca77ull;
  c[7] = c[3] + 0xc2b2ae35ull;
}

// Start states and round keys of the eight AES lanes as {lo, hi} halves:
// lane j starts at {a[j], b[j]} and uses the key {a[j + 8], b[j + 8]}.
inline void Hash_aes_lanes_init(uint64_t seed, uint64_t a[16], uint64_t b[16]) {
  for (uint64_t k = 1; k <= 16; ++k) {
    a[k - 1] = Hash_fold(k, seed);
    b[k - 1] = Hash_fold(a[k - 1], kHashK2 ^ k);
  }
}

// Test hook: which block routine Hash_block uses for 64 bytes or more.
enum HashRoutine : int32_t {
  kHashRoutineAuto = 0,  // (for Hash_force_routine) choose by processor features again
  kHashRoutineCrc32 = 1,
  kHashRoutineAesni = 2,
  kHashRoutineVaes = 3,
};

// Installs the given routine for every later Hash_block call of the process
// (kHashRoutineAuto redoes the processor-feature choice). Tests only: the
// engine never changes the routine once chosen.
void Hash_force_routine(HashRoutine routine);

// The routine Hash_block uses, choosing it first if no call has yet.
HashRoutine Hash_current_routine();

// The routine the processor's features select.
HashRoutine Hash_detect_routine();

}  // namespace brim
