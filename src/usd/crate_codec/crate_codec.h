// The crate codecs the reader and the writer share: the delta integer coding
// (2-bit size codes and a common value), the crate's LZ4 framing (a chunk
// count byte, then LZ4 blocks), a greedy LZ4 block compressor, a
// bounds-checked LZ4 block decompressor, half-precision conversion and the
// compressed half, float and double arrays. Plain functions over caller
// buffers: no global state, no locks, any number of threads at once; none
// reads or writes outside the sizes it is given and every failure is a
// return value that leaves no allocation behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brim {

// One LZ4 block holds at most this many input bytes; a frame at most 127 blocks.
inline constexpr uint64_t kBrimUsdLz4MaxBlock = 0x7E000000;
inline constexpr uint32_t kBrimUsdLz4MaxChunks = 127;

// --- bounds (integer division) -------------------------------------------
// n + n/255 + 16.
uint64_t BrimUsdCrate_lz4_block_bound(uint64_t n);
// n + n/255 + 20 * (n / 0x7E000000) + 37.
uint64_t BrimUsdCrate_lz4_bound(uint64_t n);
// (2n + 7)/8 + 4n + 4: the largest coded stream of n 32-bit values.
uint64_t BrimUsdCrate_encoded_ints32_size(uint64_t n);
// (2n + 7)/8 + 8n + 8: the largest coded stream of n 64-bit values.
uint64_t BrimUsdCrate_encoded_ints64_size(uint64_t n);
// The framed bound of the encoded size of n 32-bit values.
uint64_t BrimUsdCrate_compressed_ints32_bound(uint64_t n);

// --- integer coding --------------------------------------------------------
// Codes n values (as deltas) into out, which holds at least
// BrimUsdCrate_encoded_ints32_size(n) bytes; returns the bytes written (4 for
// n = 0). 0 when scratch memory runs out.
uint64_t BrimUsdCrate_encode_ints32(const int32_t* values, uint64_t n, uint8_t* out);
// The bytes of that coding for n > 0 values around the given common delta
// (the value its zero code stands for); both encoders end here.
uint64_t BrimUsdCrate_encode_ints32_with(const int32_t* values, uint64_t n, int32_t common, uint8_t* out);
// Decodes n values from size coded bytes; 1 on success, 0 when the bytes run
// out. Bytes after the last payload are ignored.
int BrimUsdCrate_decode_ints32(const uint8_t* bytes, uint64_t size, uint64_t n, int32_t* out);
int BrimUsdCrate_decode_ints64(const uint8_t* bytes, uint64_t size, uint64_t n, int64_t* out);
// Codes and frames n values into out (capacity bytes); scratch holds at
// least BrimUsdCrate_encoded_ints32_size(n) bytes, or is null to allocate
// one. Returns the compressed size, 0 on failure.
uint64_t BrimUsdCrate_compress_ints32(const int32_t* values, uint64_t n, uint8_t* out, uint64_t capacity,
                                      uint8_t* scratch);
// Unframes and decodes n values; a scratch smaller than the coded bound of
// n is not used and one is allocated instead. 1 / 0.
int BrimUsdCrate_decompress_ints32(const uint8_t* bytes, uint64_t size, uint64_t n, int32_t* out, uint8_t* scratch,
                                   uint64_t scratch_size);
int BrimUsdCrate_decompress_ints64(const uint8_t* bytes, uint64_t size, uint64_t n, int64_t* out, uint8_t* scratch,
                                   uint64_t scratch_size);

// Like BrimUsdCrate_encode_ints32, but the common value is the most frequent
// delta inside [-1024, 1023] (the larger on ties), 1023 when none lies
// there; the same decoder reads both. out holds
// BrimUsdCrate_encoded_ints32_size(n) bytes; returns the bytes written.
uint64_t BrimUsdCrate_encode_int_array(const int32_t* values, uint64_t n, uint8_t* out);
// An integer array as the crate file stores it: u64 n, u64 framed length,
// then the coding above framed as one LZ4 block when it is at most 4 MiB,
// else cut into k = ceil(coded / 4 MiB) (at most 127) equal chunks, each
// its own block (compressed in parallel unless serial). false, with out
// empty, when memory runs out.
bool BrimUsdCrate_compress_int_array(const int32_t* values, uint64_t n, bool serial, std::vector<uint8_t>* out);

// --- value reps --------------------------------------------------------------
// type << 48 | the low 48 bits of payload | the inlined bit.
uint64_t BrimUsdCrate_inline_rep(uint32_t type_id, uint64_t payload);
// Signed bytes k = 0..count-1 (at most 6) into payload bits 8k..8k+7.
uint64_t BrimUsdCrate_pack_int8s(const int8_t* values, uint32_t count);
// The word-at-a-time multiplicative hash of n bytes that the crate writer's
// content maps key on.
uint64_t BrimUsdCrate_hash_bytes(const void* data, uint64_t n);

// --- LZ4 -------------------------------------------------------------------
// Frames n bytes; capacity must reach BrimUsdCrate_lz4_bound(n). The framed
// size, 0 on failure.
uint64_t BrimUsdCrate_lz4_compress(const uint8_t* src, uint64_t n, uint8_t* dst, uint64_t capacity);
// Unframes into dst; the decompressed size, -1 on failure.
int64_t BrimUsdCrate_lz4_decompress(const uint8_t* src, uint64_t size, uint8_t* dst, uint64_t capacity);
// One LZ4 block of n <= 0x7E000000 bytes; capacity must reach
// BrimUsdCrate_lz4_block_bound(n). The block size, 0 on failure.
uint64_t BrimUsdCrate_lz4_compress_block(const uint8_t* src, uint64_t n, uint8_t* dst, uint64_t capacity);
// Decodes one LZ4 block; the bytes written, -1 for a malformed block or one
// that does not fit.
int64_t BrimUsdCrate_lz4_decompress_block(const uint8_t* src, uint64_t size, uint8_t* dst, uint64_t capacity);

// --- half precision and compressed floating-point arrays --------------------
// Rounds to nearest, ties to even; NaN gives 0x7E00 with its sign.
uint16_t BrimUsdCrate_float_to_half(float value);
// Exact.
float BrimUsdCrate_half_to_float(uint16_t half);
// A compressed array of n elements from its code byte ('i' or 't') at code up
// to end; 1 / 0. Halfs are binary16 bit patterns.
int BrimUsdCrate_decode_halfs(const uint8_t* code, const uint8_t* end, uint64_t n, uint16_t* out);
int BrimUsdCrate_decode_floats(const uint8_t* code, const uint8_t* end, uint64_t n, float* out);
int BrimUsdCrate_decode_doubles(const uint8_t* code, const uint8_t* end, uint64_t n, double* out);

}  // namespace brim
