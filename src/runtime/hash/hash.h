// Seeded 64-bit content hashes of byte ranges and typed arrays.
//
// Hashes detect change so that derived data can be reused while its source
// is unchanged; they are not cryptographic. Ranges over 256 KiB are cut into
// 256 KiB blocks hashed in parallel and joined by XOR, so a hash does not
// depend on the number of workers. Blocks of 64 bytes or more are hashed by
// a routine chosen once per process from the processor's features (VAES,
// AES-NI or CRC-32C); the three give different values, so hashes compare
// only between processes that chose the same routine. Blocks under 64 bytes
// always take the CRC-32C routine and agree everywhere.
//
// Every function here may be called from any thread, also from inside a
// parallel loop body.
#pragma once

#include <cstdint>

namespace brim {

struct PodArray;
struct BitArray;

// The high 64 bits XOR the low 64 bits of the 128-bit product a * b.
inline uint64_t Hash_fold(uint64_t a, uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p >> 64) ^ static_cast<uint64_t>(p);
}

// The engine's two mixing constants, named here only: K1 an odd multiplier
// with well spread bits, K2 the golden-ratio step (also SplitMix64's).
inline constexpr uint64_t kHashK1 = 0xc2b2ae3d27d4eb4full;
inline constexpr uint64_t kHashK2 = 0x9e3779b97f4a7c15ull;

// SplitMix64: the output mix of a state, one step of a stream, and the k-th
// output of the stream seeded with `seed` (k = 1 is the first step), so
// element-addressed random fills need no sequential state.
inline uint64_t SplitMix64_mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
inline uint64_t SplitMix64_next(uint64_t* state) { return SplitMix64_mix(*state += kHashK2); }
inline uint64_t SplitMix64_at(uint64_t seed, uint64_t k) { return SplitMix64_mix(seed + k * kHashK2); }
// Bytes per block of parallel hashing.
inline constexpr uint64_t kHashBlockSize = uint64_t{1} << 18;
// Seed of every array content hash.
inline constexpr uint64_t kHashArraySeed = 0x243f6a8885a308d3ull;

// The content hash of n bytes; `seed` itself when n is 0 or data is null.
uint64_t Hash_bytes(const void* data, uint64_t n, uint64_t seed);

// out[i] = Hash_bytes(ptrs[i], lens[i], seeds[i]) for i < n, with all blocks
// of all buffers hashed in one parallel loop. ptrs, lens and seeds hold n
// entries each; a null or zero-length buffer gives its seed. Nothing happens
// when n is 0 or out is null.
void Hash_bytes_many(const void* const* ptrs, const uint64_t* lens, const uint64_t* seeds, uint64_t n,
                     uint64_t* out);

// The hash of one block of at most 256 KiB: Hash_block_crc32 when n < 64,
// else the routine chosen for the processor (chosen on the first such call).
uint64_t Hash_block(const void* data, uint64_t n, uint64_t seed);

// The three block routines. Hash_block_vaes needs a processor with VAES,
// Hash_block_aesni one with AES-NI; Hash_block_crc32 runs everywhere.
uint64_t Hash_block_crc32(const void* data, uint64_t n, uint64_t seed);
uint64_t Hash_block_aesni(const void* data, uint64_t n, uint64_t seed);
uint64_t Hash_block_vaes(const void* data, uint64_t n, uint64_t seed);

// Content hash of a FloatArray or IntArray record (4-byte elements; the
// element type does not enter it). A record with null data hashes as empty;
// a null record gives 0.
uint64_t PodArray_hash(const PodArray* a);

// Content hash of the bits in use of a BitArray (relies on its zeroed tail
// bits). A record with null words hashes as empty; a null record gives 0.
uint64_t BitArray_hash(const BitArray* a);

}  // namespace brim
