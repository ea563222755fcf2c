// Plain, unoptimised models of the content hash written from its definition:
// bitwise CRC-32C, a table-free AES round and byte-array lanes. The tests
// compare the engine's routines against these.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace brim::hashref {

// fold multiplies, and a product ignores operand order, so combine XORs a different constant into
// each side to tell left from right.
inline constexpr uint64_t K1 = 0xc2b2ae3d27d4eb4full;
inline constexpr uint64_t K2 = 0x9e3779b97f4a7c15ull;
// 262144 bytes; bytes() cuts its range at multiples of this, so 8 MiB makes 32 blocks.
inline constexpr uint64_t kBlock = uint64_t{1} << 18;

// 64 x 64 -> 128 bits by 32-bit limbs; returns high XOR low.
inline uint64_t fold(uint64_t a, uint64_t b) {
  const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // Three terms below 2^32 cannot overflow 64 bits; the carry out of the middle column ends up in
  // mid >> 32.
  const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  const uint64_t lo = (p00 & 0xffffffffu) | (mid << 32);
  const uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return hi ^ lo;
}

inline uint64_t combine(uint64_t l, uint64_t r) { return fold(l ^ K2, r ^ K1); }

inline uint64_t tree8(const uint64_t t[8]) {
  return combine(combine(combine(t[0], t[1]), combine(t[2], t[3])),
                 combine(combine(t[4], t[5]), combine(t[6], t[7])));
}

// CRC-32C of the low 32 bits of c by the 8 bytes of w (little-endian), no
// inversion, one bit at a time.
inline uint64_t crc32c(uint64_t c, uint64_t w) {
  // The upper half of c is dropped here, which matters because crc_lanes can hand over values
  // wider than 32 bits.
  uint32_t x = static_cast<uint32_t>(c);
  for (int i = 0; i < 8; ++i) {
    x ^= static_cast<uint32_t>((w >> (8 * i)) & 0xff);
    // 0u - (x & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) x = (x >> 1) ^ (0x82F63B78u & (0u - (x & 1u)));
  }
  return x;
}

// Shift-and-add product modulo the AES polynomial. The top bit is read before the shift because
// the cast loses it: gf_mul(0x80, 2) shifts to 0, then reduces to 0x1b.
inline uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) p ^= a;
    const bool carry = a & 0x80;
    a = static_cast<uint8_t>(a << 1);
    if (carry) a ^= 0x1b;
    b >>= 1;
  }
  return p;
}

// The AES S-box from its definition: inverse in GF(2^8), then the affine map.
inline uint8_t sbox_slow(uint8_t x) {
  // Zero has no inverse and stays 0, so its S-box entry is the bare constant 0x63. For x = 1 the
  // inverse is 1 and the result is 0x1f ^ 0x63 = 0x7c.
  uint8_t inv = 0;
  if (x) {
    inv = 1;
    for (int i = 0; i < 254; ++i) inv = gf_mul(inv, x);  // x^254 = x^-1
  }
  auto rotl = [](uint8_t v, int s) { return static_cast<uint8_t>((v << s) | (v >> (8 - s))); };
  return static_cast<uint8_t>(inv ^ rotl(inv, 1) ^ rotl(inv, 2) ^ rotl(inv, 3) ^ rotl(inv, 4) ^ 0x63);
}

inline uint8_t sbox(uint8_t x) {
  struct Table {
    uint8_t v[256];
    Table() {
      for (int i = 0; i < 256; ++i) v[i] = sbox_slow(static_cast<uint8_t>(i));
    }
  };
  // Built once on first use; C++ makes that initialisation thread-safe.
  static const Table table;
  return table.v[x];
}

struct Block16 {
  uint8_t b[16];
};

// One AESENC round: ShiftRows, SubBytes, MixColumns, XOR key. Byte i of the
// state is row i % 4, column i / 4.
inline Block16 aes_round(const Block16& s, const Block16& key) {
  Block16 t;
  // Row r is read r columns further on, wrapping: row 1 of column 3 is t.b[13] and comes from
  // s.b[1].
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) t.b[r + 4 * c] = sbox(s.b[r + 4 * ((c + r) % 4)]);
  Block16 m;
  for (int c = 0; c < 4; ++c) {
    const uint8_t* a = t.b + 4 * c;
    m.b[4 * c + 0] = static_cast<uint8_t>(gf_mul(a[0], 2) ^ gf_mul(a[1], 3) ^ a[2] ^ a[3]);
    m.b[4 * c + 1] = static_cast<uint8_t>(a[0] ^ gf_mul(a[1], 2) ^ gf_mul(a[2], 3) ^ a[3]);
    m.b[4 * c + 2] = static_cast<uint8_t>(a[0] ^ a[1] ^ gf_mul(a[2], 2) ^ gf_mul(a[3], 3));
    m.b[4 * c + 3] = static_cast<uint8_t>(gf_mul(a[0], 3) ^ a[1] ^ a[2] ^ gf_mul(a[3], 2));
  }
  for (int i = 0; i < 16; ++i) m.b[i] ^= key.b[i];
  return m;
}

// With fewer than 8 bytes the missing high ones read as zero and memory past p + bytes is not
// touched.
inline uint64_t le64(const uint8_t* p, int bytes = 8) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

inline Block16 halves(uint64_t lo, uint64_t hi) {
  Block16 s;
  for (int i = 0; i < 8; ++i) {
    s.b[i] = static_cast<uint8_t>(lo >> (8 * i));
    s.b[8 + i] = static_cast<uint8_t>(hi >> (8 * i));
  }
  return s;
}

inline Block16 xor16(Block16 s, const uint8_t* p) {
  for (int i = 0; i < 16; ++i) s.b[i] ^= p[i];
  return s;
}

// Sums are kept in 64 bits: lo = 0xffffffff makes c[4] 0x19e3779b8. A lane that never goes through
// crc32c carries that extra bit into the final tree.
inline void crc_lanes(uint64_t s, uint64_t c[8]) {
  const uint64_t lo = s & 0xffffffffu, hi = s >> 32;
  c[0] = lo;
  c[1] = hi;
  c[2] = lo ^ 0x9e3779b9u;
  c[3] = hi ^ 0xc2b2ae3du;
  c[4] = lo + 0x9e3779b9u;
  c[5] = hi + 0xc2b2ae3du;
  c[6] = c[2] + 0x85ebca77u;
  c[7] = c[3] + 0xc2b2ae35u;
}

inline uint64_t block_crc32(const uint8_t* d, uint64_t n, uint64_t s) {
  uint64_t c[8];
  crc_lanes(s, c);
  const uint64_t W = n / 8;
  uint64_t t = 0;
  // Whole 64-byte groups feed all eight lanes; leftover words go to lane 0 only. For n = 300, W is
  // 37: four groups, five words for lane 0, then a 4-byte tail.
  for (; 8 * (t + 1) <= W; ++t)
    for (uint64_t j = 0; j < 8; ++j) c[j] = crc32c(c[j], le64(d + 8 * (8 * t + j)));
  for (uint64_t w = 8 * t; w < W; ++w) c[0] = crc32c(c[0], le64(d + 8 * w));
  const uint64_t r = n % 8;
  // The tail is zero-padded to a full word, so its length leaves no trace here; bytes() mixes n in
  // at the end.
  if (r) c[0] = crc32c(c[0], le64(d + n - r, static_cast<int>(r)));
  return tree8(c);
}

// Steps shared by the AES routines: lanes set up and the 192- and 128-byte
// chunks consumed. Returns the number of bytes consumed.
struct AesLanes {
  Block16 S[8], R[8];
  uint64_t C[8];
};

inline uint64_t aes_main(const uint8_t* d, uint64_t n, uint64_t s, AesLanes& L) {
  // Slot 0 is unused so that the index equals k. Values 1 to 8 start the states S, 9 to 16 become
  // the round keys R, which stay fixed for the block.
  uint64_t a[17], b[17];
  for (uint64_t k = 1; k <= 16; ++k) {
    a[k] = fold(k, s);
    b[k] = fold(a[k], K2 ^ k);
  }
  for (int j = 0; j < 8; ++j) {
    L.S[j] = halves(a[j + 1], b[j + 1]);
    L.R[j] = halves(a[j + 9], b[j + 9]);
  }
  crc_lanes(s, L.C);
  uint64_t at = 0;
  // Each 192-byte chunk gives 128 bytes to the AES lanes and 64 to the CRC lanes. at never passes
  // n, so the subtraction cannot wrap.
  while (n - at >= 192) {
    for (int j = 0; j < 8; ++j) L.S[j] = aes_round(xor16(L.S[j], d + at + 16 * j), L.R[j]);
    for (int j = 0; j < 8; ++j) L.C[j] = crc32c(L.C[j], le64(d + at + 128 + 8 * j));
    at += 192;
  }
  // Runs at most once, as under 192 bytes remain; the caller is left with fewer than 128.
  while (n - at >= 128) {
    for (int j = 0; j < 8; ++j) L.S[j] = aes_round(xor16(L.S[j], d + at + 16 * j), L.R[j]);
    at += 128;
  }
  return at;
}

inline void lane_digests(const AesLanes& L, uint64_t D[8]) {
  for (int j = 0; j < 8; ++j) D[j] = combine(le64(L.S[j].b), le64(L.S[j].b + 8));
}

inline uint64_t block_aesni(const uint8_t* d, uint64_t n, uint64_t s) {
  AesLanes L;
  uint64_t at = aes_main(d, n, s, L);
  while (n - at >= 16) {
    L.S[0] = aes_round(xor16(L.S[0], d + at), L.R[0]);
    at += 16;
  }
  if (n > at) {
    // Copying into a zeroed buffer lets the last 1 to 15 bytes take a full round without reading
    // past the input.
    uint8_t last[16] = {};
    std::memcpy(last, d + at, n - at);
    L.S[0] = aes_round(xor16(L.S[0], last), L.R[0]);
  }
  uint64_t D[8];
  lane_digests(L, D);
  return combine(tree8(D), tree8(L.C));
}

inline uint64_t block_vaes(const uint8_t* d, uint64_t n, uint64_t s) {
  AesLanes L;
  const uint64_t at = aes_main(d, n, s, L);
  uint64_t D[8];
  lane_digests(L, D);
  // A constant, independent of the input. It sits beside Y, so V differs in shape from
  // block_aesni's result even when there is no tail.
  const uint64_t E = combine(combine(0, 0), combine(0, 0));
  const uint64_t X = combine(combine(L.C[0], L.C[1]), combine(L.C[2], L.C[3]));
  const uint64_t Y = combine(combine(L.C[4], L.C[5]), combine(L.C[6], L.C[7]));
  const uint64_t V = combine(tree8(D), combine(X, combine(Y, E)));
  const uint64_t r = n - at;
  // The tail, under 128 bytes, is hashed from fresh lanes under a changed seed. For n = 300, at is
  // 192 and r is 108.
  return r ? combine(V, block_aesni(d + at, r, s ^ K1)) : V;
}

using BlockFn = uint64_t (*)(const uint8_t*, uint64_t, uint64_t);

// The whole-range hash over a given routine for blocks of 64 bytes or more.
inline uint64_t bytes(const uint8_t* d, uint64_t n, uint64_t seed, BlockFn big) {
  // A null pointer yields the seed even when n is not zero.
  if (n == 0 || !d) return seed;
  uint64_t x = 0;
  for (uint64_t k = 0; k * kBlock < n; ++k) {
    const uint64_t len = n - k * kBlock < kBlock ? n - k * kBlock : kBlock;
    // Decided per block, not per range: n = kBlock + 1 uses big for the first block and
    // block_crc32 for the single byte after it.
    const BlockFn fn = len < 64 ? block_crc32 : big;
    // XOR forgets order, so position must enter through the seed. Counting from k + 1 matters
    // because fold(0, seed) is 0 for every seed.
    x ^= fn(d + k * kBlock, len, fold(k + 1, seed));
  }
  return fold(n ^ K1, seed ^ x ^ K2);
}

// Deterministic test bytes.
inline std::vector<uint8_t> pattern(uint64_t n, uint64_t salt) {
  std::vector<uint8_t> v(n);
  // The xorshift steps below keep a zero state at zero, so salt must not equal this constant.
  uint64_t x = 0x853c49e6748fea9bull ^ salt;
  for (uint64_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    v[i] = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

}  // namespace brim::hashref
