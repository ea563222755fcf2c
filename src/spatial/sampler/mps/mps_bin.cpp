// Binning: a (block key, triangle) pair for each block a triangle crosses,
// put in key order by a stable radix sort, then the block list, its hash
// table, each block's 26 neighbours and the run order by parity class.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/sampler/mps/mps_internal.h"

namespace brim {

namespace {

constexpr uint64_t kBinGrain = 2048;
constexpr uint64_t kRadixChunk = 65536;
constexpr uint32_t kRadixBits = 11;
constexpr uint32_t kRadixBuckets = 1u << kRadixBits;
constexpr uint64_t kNeighborGrain = 256;
constexpr uint64_t kOffsetChunk = 16384;
constexpr uint64_t kRunChunk = 65536;
constexpr uint64_t kPhaseChunk = 16384;
// A triangle touching more blocks than this makes the pair total too large.
constexpr uint64_t kMaxPairs = 0xfffffffeull;

// Block index of a coordinate, clamped so that a point outside the given
// bounds cannot overflow the conversion.
inline int64_t BlockOf(double p, double origin, double cb) {
  return static_cast<int64_t>(std::floor(std::clamp((p - origin) / cb, -1.0, 1e9)));
}

// Stable LSD radix sort of the pairs by their low `width` key bits, one
// shared counting pass per digit.
int SortPairs(MpsState* s, uint32_t width) {
  const uint64_t n = s->pair_count;
  for (uint32_t shift = 0; shift < width; shift += kRadixBits) {
    const uint64_t* keys = s->keys;
    const uint32_t* tris = s->pair_triangles;
    uint64_t* keys_out = s->keys_second;
    uint32_t* tris_out = s->pair_triangles_second;
    // Captured by value, so the scatter loop keeps them in registers.
    auto digit = [keys, shift](uint64_t i) { return (keys[i] >> shift) & (kRadixBuckets - 1); };
    const int ok = Parallel_bucket_scan_write(
        n, kRadixChunk, kRadixBuckets, nullptr,
        [digit](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) ++row[digit(i)];
        },
        [digit, keys, tris, keys_out, tris_out](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) {
            const uint64_t at = row[digit(i)]++;
            keys_out[at] = keys[i];
            tris_out[at] = tris[i];
          }
        });
    if (!ok) return 0;
    std::swap(s->keys, s->keys_second);
    std::swap(s->pair_triangles, s->pair_triangles_second);
  }
  return 1;
}

uint32_t BitsFor(uint32_t count) {
  uint32_t b = 0;
  while ((uint64_t{1} << b) < count) ++b;
  return b;
}

// The 26 neighbour block numbers (-1 for none) of blocks [lo, hi).
void Mps_neighbors_body(const MpsState* s, uint64_t lo, uint64_t hi) {
  for (uint64_t b = lo; b < hi; ++b) {
    const uint64_t key = s->blocks[b].key;
    const int64_t x = Mps_key_x(key), y = Mps_key_y(key), z = Mps_key_z(key);
    int32_t* out = s->neighbors + b * 26;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (!dx && !dy && !dz) continue;
          const int64_t nx = x + dx, ny = y + dy, nz = z + dz;
          *out++ = (nx < 0 || ny < 0 || nz < 0)
                       ? -1
                       : Mps_find_block(s, Mps_key(static_cast<uint64_t>(nx), static_cast<uint64_t>(ny),
                                                   static_cast<uint64_t>(nz)));
        }
  }
}

}  // namespace

uint64_t Mps_triangle_blocks(const MpsState* s, uint32_t t, uint64_t* keys, uint32_t* triangles) {
  MpsTriangle tri;
  if (!Mps_triangle_setup(s, t, &tri)) return 0;
  const double cb = static_cast<double>(s->cell) * s->block_side;
  const double e = 0.001 * static_cast<double>(s->cell);
  int64_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::max<int64_t>(0, BlockOf(tri.bmin[a] - e, s->origin[a], cb));
    hi[a] = std::min<int64_t>(s->blocks_per_axis[a] - 1, BlockOf(tri.bmax[a] + e, s->origin[a], cb));
    if (lo[a] > hi[a]) return 0;
  }
  if (lo[0] == hi[0] && lo[1] == hi[1] && lo[2] == hi[2]) {
    if (keys) {
      keys[0] = Mps_key(lo[0], lo[1], lo[2]);
      triangles[0] = t;
    }
    return 1;
  }
  const uint32_t a0 = tri.a0, a1 = tri.a1, a2 = tri.a2;
  uint64_t n = 0;
  int64_t cell[3];
  for (int64_t j = lo[a2]; j <= hi[a2]; ++j) {
    const double v0 = s->origin[a2] + j * cb - e, v1 = s->origin[a2] + (j + 1) * cb + e;
    if (v1 < tri.pmin[1] || v0 > tri.pmax[1]) continue;
    // Only the columns the triangle's slice of this row can reach: a long
    // thin triangle across the grid would otherwise visit its whole box,
    // which grows with the square of its length while its blocks grow
    // with the length. One column more on each side keeps every block the
    // tests below accept.
    double su = INFINITY, eu = -INFINITY;
    for (int k = 0; k < 3; ++k) {
      const int m = (k + 1) % 3;
      if (tri.pv[k] >= v0 && tri.pv[k] <= v1) {
        su = std::min(su, tri.pu[k]);
        eu = std::max(eu, tri.pu[k]);
      }
      const double dv = tri.pv[m] - tri.pv[k];
      if (dv == 0.0) continue;
      for (const double line : {v0, v1}) {
        const double f = (line - tri.pv[k]) / dv;
        if (!(f >= 0.0 && f <= 1.0)) continue;
        const double u = tri.pu[k] + f * (tri.pu[m] - tri.pu[k]);
        su = std::min(su, u);
        eu = std::max(eu, u);
      }
    }
    if (!(su <= eu)) continue;
    const int64_t i_lo = std::max(lo[a1], BlockOf(su - e, s->origin[a1], cb) - 1);
    const int64_t i_hi = std::min(hi[a1], BlockOf(eu + e, s->origin[a1], cb) + 1);
    for (int64_t i = i_lo; i <= i_hi; ++i) {
      const double u0 = s->origin[a1] + i * cb - e, u1 = s->origin[a1] + (i + 1) * cb + e;
      if (u1 < tri.pmin[0] || u0 > tri.pmax[0]) continue;
      const double cu[4] = {u0, u1, u0, u1}, cv[4] = {v0, v0, v1, v1};
      int outside_q = 1, outside_r = 1, outside_p = 1;
      double pmin = INFINITY, pmax = -INFINITY;
      for (int k = 0; k < 4; ++k) {
        const double q = tri.q0 + tri.qu * cu[k] + tri.qv * cv[k];
        const double r = tri.r0 + tri.ru * cu[k] + tri.rv * cv[k];
        outside_q &= q < 0.0;
        outside_r &= r < 0.0;
        outside_p &= 1.0 - q - r < 0.0;
        const double p = tri.k0 + tri.k1 * cu[k] + tri.k2 * cv[k];
        pmin = std::min(pmin, p);
        pmax = std::max(pmax, p);
      }
      if (outside_q | outside_r | outside_p) continue;
      pmin = std::max(pmin, static_cast<double>(tri.bmin[a0])) - e;
      pmax = std::min(pmax, static_cast<double>(tri.bmax[a0])) + e;
      const int64_t k0 = std::max(lo[a0], BlockOf(pmin, s->origin[a0], cb));
      const int64_t k1 = std::min(hi[a0], BlockOf(pmax, s->origin[a0], cb));
      if (k0 > k1) continue;
      if (keys) {
        cell[a1] = i;
        cell[a2] = j;
        for (int64_t k = k0; k <= k1; ++k) {
          cell[a0] = k;
          keys[n + static_cast<uint64_t>(k - k0)] = Mps_key(cell[0], cell[1], cell[2]);
          triangles[n + static_cast<uint64_t>(k - k0)] = t;
        }
      }
      n += static_cast<uint64_t>(k1 - k0 + 1);
      if (!keys && n > kMaxPairs) return n;
    }
  }
  return n;
}

int Mps_bin(MpsState* s) {
  const uint64_t tcount = s->triangle_count;
  s->pair_count = 0;
  s->block_count = 0;
  for (uint64_t& o : s->phase_offsets) o = 0;
  if (!Mps_grow(reinterpret_cast<void**>(&s->pair_offsets), &s->pair_offsets_capacity, tcount + 1, sizeof(uint32_t)))
    return 0;

  // 1. Count, then offsets. A count above kMaxPairs is saturated so that
  // the total surely fails the limit.
  struct Counted {
    uint64_t pairs;
    uint32_t bad_index;  // a corner index beyond the vertex count
  };
  const Counted counted = Parallel_reduce(
      0, tcount, kBinGrain, Counted{0, 0},
      [&](uint32_t, uint64_t lo, uint64_t hi, Counted& part) {
        if (s->vertex_count) {
          for (uint64_t i = 3 * lo; i < 3 * hi; ++i)
            if (s->indices[i] >= s->vertex_count) {
              part.bad_index = 1;
              return;
            }
        }
        for (uint64_t t = lo; t < hi; ++t) {
          const uint64_t n = Mps_triangle_blocks(s, static_cast<uint32_t>(t), nullptr, nullptr);
          const uint32_t c = n > kMaxPairs ? 0xffffffffu : static_cast<uint32_t>(n);
          s->pair_offsets[t] = c;
          part.pairs += c;
        }
      },
      [](Counted& into, const Counted& from) {
        into.pairs += from.pairs;
        into.bad_index |= from.bad_index;
      });
  if (counted.bad_index || counted.pairs > kMaxPairs) return 0;
  const uint64_t total = counted.pairs;
  Parallel_exclusive_scan(s->pair_offsets, tcount, kOffsetChunk);
  s->pair_offsets[tcount] = static_cast<uint32_t>(total);
  s->pair_count = total;
  s->stats.pairs = total;
  if (total == 0) return 1;

  // 2. Emit the pairs into their slots.
  if (s->pair_capacity < total) {
    // The old contents are not needed: free first, then take all four or
    // none.
    Heap_free(s->keys);
    Heap_free(s->keys_second);
    Heap_free(s->pair_triangles);
    Heap_free(s->pair_triangles_second);
    s->keys = s->keys_second = nullptr;
    s->pair_triangles = s->pair_triangles_second = nullptr;
    s->pair_capacity = 0;
    const uint64_t cap = total + total / 8;
    HeapScope scope;
    uint64_t* keys = scope.alloc_array<uint64_t>(cap);
    uint64_t* keys_second = scope.alloc_array<uint64_t>(cap);
    uint32_t* triangles = scope.alloc_array<uint32_t>(cap);
    uint32_t* triangles_second = scope.alloc_array<uint32_t>(cap);
    if (!keys || !keys_second || !triangles || !triangles_second) return 0;
    s->keys = scope.keep(keys);
    s->keys_second = scope.keep(keys_second);
    s->pair_triangles = scope.keep(triangles);
    s->pair_triangles_second = scope.keep(triangles_second);
    s->pair_capacity = cap;
  }
  Parallel_for(0, tcount, kBinGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      const uint32_t at = s->pair_offsets[t];
      Mps_triangle_blocks(s, static_cast<uint32_t>(t), s->keys + at, s->pair_triangles + at);
    }
  });

  // 3. Pack the keys to the bits the grid needs, z highest, and sort.
  const uint32_t bits[3] = {BitsFor(s->blocks_per_axis[0]), BitsFor(s->blocks_per_axis[1]),
                            BitsFor(s->blocks_per_axis[2])};
  Parallel_for(0, total, 0, [&](uint32_t, uint64_t lo, uint64_t hi) {
    uint64_t* keys = s->keys;
    for (uint64_t i = lo; i < hi; ++i) {
      const uint64_t k = keys[i];
      keys[i] = Mps_key_x(k) | (uint64_t{Mps_key_y(k)} << bits[0]) | (uint64_t{Mps_key_z(k)} << (bits[0] + bits[1]));
    }
  });
  if (!SortPairs(s, bits[0] + bits[1] + bits[2])) return 0;

  // 4. Runs of equal keys become blocks, numbered through a scan of the run
  // starts per chunk.
  const uint64_t mx = (uint64_t{1} << bits[0]) - 1, my = (uint64_t{1} << bits[1]) - 1;
  auto starts_run = [&](uint64_t i) { return i == 0 || s->keys[i] != s->keys[i - 1]; };
  HeapScope scope;
  uint64_t* first_block = scope.alloc_array<uint64_t>(Parallel_chunk_count(total, kRunChunk));
  if (!first_block) return 0;
  Parallel_for_chunks(0, total, kRunChunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t k = 0;
    for (uint64_t i = lo; i < hi; ++i) k += starts_run(i) ? 1 : 0;
    first_block[c] = k;
  });
  const uint64_t blocks = Parallel_exclusive_scan(first_block, Parallel_chunk_count(total, kRunChunk), 0);
  if (blocks > 0x7fffffffull) return 0;
  if (!Mps_grow(reinterpret_cast<void**>(&s->blocks), &s->block_capacity, blocks, sizeof(MpsBlock))) return 0;
  Parallel_for_chunks(0, total, kRunChunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t b = first_block[c];
    for (uint64_t i = lo; i < hi; ++i) {
      if (!starts_run(i)) continue;
      MpsBlock& blk = s->blocks[b++];
      std::memset(&blk, 0, sizeof(blk));
      const uint64_t k = s->keys[i];
      blk.key = Mps_key(k & mx, (k >> bits[0]) & my, k >> (bits[0] + bits[1]));
      blk.first_pair = static_cast<uint32_t>(i);
    }
  });
  for (uint64_t b = 0; b < blocks; ++b)
    s->blocks[b].end_pair = b + 1 < blocks ? s->blocks[b + 1].first_pair : static_cast<uint32_t>(total);
  s->block_count = blocks;
  s->stats.blocks = blocks;

  // 5. Key hash table with linear probing.
  uint64_t size = 1024;
  while (size < 2 * blocks) size *= 2;
  if (s->hash_capacity < size) {
    Heap_free(s->hash_keys);
    Heap_free(s->hash_values);
    s->hash_keys = nullptr;
    s->hash_values = nullptr;
    s->hash_capacity = 0;
    s->hash_size = 0;
    HeapScope scope;
    uint64_t* keys = scope.alloc_array<uint64_t>(size);
    uint32_t* values = scope.alloc_array<uint32_t>(size);
    if (!keys || !values) return 0;
    s->hash_keys = scope.keep(keys);
    s->hash_values = scope.keep(values);
    s->hash_capacity = size;
  }
  s->hash_size = size;
  std::memset(s->hash_keys, 0xff, size * sizeof(uint64_t));
  for (uint64_t b = 0; b < blocks; ++b) {
    uint64_t i = Hash_fold(s->blocks[b].key, kHashK2) & (size - 1);
    while (s->hash_keys[i] != kMpsEmptyKey) i = (i + 1) & (size - 1);
    s->hash_keys[i] = s->blocks[b].key;
    s->hash_values[i] = static_cast<uint32_t>(b);
  }

  // 6. Neighbours.
  if (!Mps_grow(reinterpret_cast<void**>(&s->neighbors), &s->neighbor_capacity, blocks * 26, sizeof(int32_t))) return 0;
  Parallel_for(0, blocks, kNeighborGrain, [&](uint32_t, uint64_t lo, uint64_t hi) { Mps_neighbors_body(s, lo, hi); });

  // 7. Parity phase order: classes ascending, block order inside a class.
  if (!Mps_grow(reinterpret_cast<void**>(&s->phase_order), &s->phase_capacity, blocks, sizeof(uint32_t))) return 0;
  auto parity = [&](uint64_t b) {
    const uint64_t key = s->blocks[b].key;
    return (Mps_key_x(key) & 1) + 2 * (Mps_key_y(key) & 1) + 4 * (Mps_key_z(key) & 1);
  };
  return Parallel_bucket_scan_write(
      blocks, kPhaseChunk, 8, s->phase_offsets,
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        for (uint64_t b = lo; b < hi; ++b) ++row[parity(b)];
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        for (uint64_t b = lo; b < hi; ++b) s->phase_order[row[parity(b)]++] = static_cast<uint32_t>(b);
      });
}

}  // namespace brim
