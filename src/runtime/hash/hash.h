// Content hashes: seeded 64-bit fingerprints of bytes.
//
// They exist so that cached results can be kept while their inputs stay the
// same; they make no cryptographic promise. A long buffer is split into
// fixed blocks (kHashBlockSize) that are hashed on the pool and XORed, which
// keeps the value independent of the worker count. Pieces of 64 bytes and
// up go to one of three block routines (VAES, AES-NI or CRC-32C), picked
// once per process from what the processor offers; since they disagree, a
// hash is only comparable with hashes made by the same routine. Shorter
// pieces always use CRC-32C and match on every machine.
//
// All functions are thread-safe and may run inside loop bodies.
#pragma once

#include <cstdint>

namespace brim {

// Folds the full 128-bit product a * b back to 64 bits: its upper half XOR
// its lower half.
inline uint64_t Hash_fold(uint64_t a, uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p >> 64) ^ static_cast<uint64_t>(p);
}

// The two mixing constants every hash in the engine uses, defined nowhere
// else. K1 is an odd multiplier with evenly spread bits; K2 is the golden
// ratio step, the same one SplitMix64 adds.
inline constexpr uint64_t kHashK1 = 0xc2b2ae3d27d4eb4full;
inline constexpr uint64_t kHashK2 = 0x9e3779b97f4a7c15ull;

// SplitMix64 pieces: the finalising mix of a state, the step that advances
// a state and mixes it, and direct access to output k of the stream started
// at `seed` (k = 1 is what the first step would give). Random fills use the
// last to compute any element without walking the stream.
inline uint64_t SplitMix64_mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
// A 32-bit integer finaliser (two multiply-xorshift rounds): every input
// bit reaches every output bit. The lattice noises and the seeded samplers
// hash with it.
inline uint32_t Hash_mix32(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  v ^= v >> 16;
  return v;
}

// The MurmurHash3 32-bit finaliser: the fixed seeding draws of the shape
// clustering come from it.
inline uint32_t Hash_fmix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// The MurmurHash3 64-bit finaliser: three xorshifts around two multiplies,
// so keys that differ in a single bit land far apart in a table.
inline uint64_t Hash_fmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

inline uint64_t SplitMix64_next(uint64_t* state) { return SplitMix64_mix(*state += kHashK2); }
inline uint64_t SplitMix64_at(uint64_t seed, uint64_t k) { return SplitMix64_mix(seed + k * kHashK2); }
// Size of the pieces a long buffer is cut into.
inline constexpr uint64_t kHashBlockSize = uint64_t{1} << 18;
// The seed PodArray_hash and BitArray_hash start from.
inline constexpr uint64_t kHashArraySeed = 0x243f6a8885a308d3ull;

// Hash of n bytes at data; returns `seed` unchanged for n = 0 or null data.
uint64_t Hash_bytes(const void* data, uint64_t n, uint64_t seed);

// Fills out[i] with Hash_bytes(ptrs[i], lens[i], seeds[i]) for every
// i < n, hashing the blocks of all buffers in a single pool loop so that
// many small buffers still keep the workers busy. ptrs, lens and seeds have
// n entries; a null or empty buffer hashes to its seed. n = 0 or a null out
// does nothing.
void Hash_bytes_many(const void* const* ptrs, const uint64_t* lens, const uint64_t* seeds, uint64_t n,
                     uint64_t* out);

// One block (at most kHashBlockSize bytes): below 64 bytes always
// Hash_block_crc32, otherwise the routine selected for this processor, which
// the first such call picks.
uint64_t Hash_block(const void* data, uint64_t n, uint64_t seed);

// The block routines themselves. Calling Hash_block_vaes or
// Hash_block_aesni on a processor without VAES or AES-NI is not allowed;
// Hash_block_crc32 works anywhere.
uint64_t Hash_block_crc32(const void* data, uint64_t n, uint64_t seed);
uint64_t Hash_block_aesni(const void* data, uint64_t n, uint64_t seed);
uint64_t Hash_block_vaes(const void* data, uint64_t n, uint64_t seed);

}  // namespace brim
