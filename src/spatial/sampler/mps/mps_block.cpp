// A block's turn in a round: load the neighbourhood's earlier samples into
// the halo grid, throw a dart in every stratum the block's triangle pieces
// cover, shuffle, and keep each dart that has no sample within the radius.
//
// Darts hash (seed, round, triangle, stratum), nothing else. A stratum cut
// by a block face therefore gives both blocks the same dart, and only the
// block owning the dart's cell may take it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "spatial/sampler/mps/mps_internal.h"

namespace brim {

namespace {

constexpr uint64_t kRoundMul = 0xd6e8feb86659fd93ull;
constexpr uint64_t kRowMul = 0x165667b19e3779f9ull;
constexpr uint64_t kShuffleBase = 0xa24baed4963ee407ull;
// These scale 24 and 16 random bits to the range from 0 up to but excluding 1; the largest 24-bit
// value gives 1 - 2^-24.
constexpr double kUnit24 = 1.0 / 16777216.0;
constexpr float kUnit16 = 1.0f / 65536.0f;
// Visiting the nearest rows first finds a conflict sooner.
constexpr int kRowOrder[5] = {0, -1, 1, -2, 2};

// Rows are kMpsHaloStride floats apart, not side. Conflicts builds the same index by hand from its
// row number, so the two must change together.
inline uint32_t HaloIndex(uint32_t side, int64_t lx, int64_t ly, int64_t lz) {
  return static_cast<uint32_t>((lz * side + ly) * kMpsHaloStride + lx);
}

// Local halo cell of a position (shifted by 2); 0 when outside the halo.
inline int HaloCell(const MpsState* s, const MpsWorkspace* ws, const int64_t first[3], float x, float y, float z,
                    int64_t out[3]) {
  const float p[3] = {x, y, z};
  for (uint32_t a = 0; a < 3; ++a) {
    // The shift puts the two cells before the block at 0 and 1 and the block itself at 2 to b + 1.
    // With first = 16 and b = 8, global cell 14 becomes 0, 16 becomes 2 and 23 becomes 9. On a
    // return of 0, out may be only partly written.
    out[a] = Mps_cell_of(s, p[a], a) - first[a] + 2;
    if (out[a] < 0 || out[a] >= ws->side) return 0;
  }
  return 1;
}

// Needs a cell that passed HaloCell. Occupancy is one 64-bit word per (z, y) row with bit x set,
// so side may not exceed 64. A second store to the same cell replaces the first position.
inline void HaloStore(MpsWorkspace* ws, const int64_t c[3], float x, float y, float z) {
  const uint32_t i = HaloIndex(ws->side, c[0], c[1], c[2]);
  ws->hx[i] = x;
  ws->hy[i] = y;
  ws->hz[i] = z;
  ws->occupancy[c[2] * ws->side + c[1]] |= uint64_t{1} << c[0];
}

// Class 0 is the two lowest cells of an axis, 2 the two highest, 1 the middle: for b = 8, cells
// 0-1, 6-7 and 2-5. Two cells is the reach of Conflicts. The low test wins, so b must be at least
// 4 for both borders to be complete.
inline int ZoneClass(int64_t c, uint32_t b) { return c < 2 ? 0 : (c >= static_cast<int64_t>(b) - 2 ? 2 : 1); }

// 1 when the halo holds, in the dart's cell, exactly the dart's position:
// the stratum's dart of that round was accepted.
int AlreadyAccepted(const MpsState* s, const MpsWorkspace* ws, const int64_t first[3], const MpsSample& d) {
  int64_t c[3];
  if (!HaloCell(s, ws, first, d.x, d.y, d.z, c)) return 0;
  if (!((ws->occupancy[c[2] * ws->side + c[1]] >> c[0]) & 1)) return 0;
  const uint32_t i = HaloIndex(ws->side, c[0], c[1], c[2]);
  // Equal bits are the right test because Mps_dart replays an earlier dart from the same inputs
  // and the halo holds an unrounded copy of it.
  return std::bit_cast<uint32_t>(ws->hx[i]) == std::bit_cast<uint32_t>(d.x) &&
         std::bit_cast<uint32_t>(ws->hy[i]) == std::bit_cast<uint32_t>(d.y) &&
         std::bit_cast<uint32_t>(ws->hz[i]) == std::bit_cast<uint32_t>(d.z);
}

int PushSample(MpsSample** list, uint64_t* capacity, uint64_t* count, const MpsSample& v) {
  if (*count >= *capacity && !Mps_grow(reinterpret_cast<void**>(list), capacity, *count + 1, sizeof(MpsSample)))
    return 0;
  (*list)[(*count)++] = v;
  return 1;
}

// Every stratum of one triangle inside the block; 0 on allocation failure.
int ThrowDarts(const MpsState* s, MpsWorkspace* ws, const MpsTriangle& tri, uint32_t round, const int64_t first[3],
               const float lo[3], const float hi[3]) {
  // Clips the block's box to the triangle's bounds in the projection plane. The negated tests
  // below also leave when a bound is NaN.
  const double a1lo = std::max<double>(lo[tri.a1], tri.pmin[0]), a1hi = std::min<double>(hi[tri.a1], tri.pmax[0]);
  const double a2lo = std::max<double>(lo[tri.a2], tri.pmin[1]), a2hi = std::min<double>(hi[tri.a2], tri.pmax[1]);
  if (!(a1lo <= a1hi) || !(a2lo <= a2hi)) return 1;
  // Steep triangles get smaller strata, and the 1 / rho thinning takes the
  // surplus back out: dart density over the real surface does not depend
  // on the tilt.
  const double w = static_cast<double>(s->radius * 0.70710677f / tri.rho * 0.9998f);
  // Strata are numbered from coordinate zero, not from the block, so blocks sharing a stratum
  // agree on its l and k. Floor keeps that true below zero: with w = 0.5, a coordinate of -0.7
  // falls in stratum -2, which spans -1.0 to -0.5.
  const int64_t k_end = static_cast<int64_t>(std::floor(a2hi / w));
  for (int64_t k = static_cast<int64_t>(std::floor(a2lo / w)); k <= k_end; ++k) {
    const double vlo = std::max<double>(static_cast<double>(k) * w, a2lo);
    const double vhi = std::min<double>(static_cast<double>(k + 1) * w, a2hi);
    if (vlo > vhi) continue;
    double ulo, uhi;
    if (!Mps_triangle_span(&tri, vlo, vhi, &ulo, &uhi)) continue;
    ulo = std::max<double>(ulo, a1lo);
    uhi = std::min<double>(uhi, a1hi);
    if (ulo > uhi) continue;
    const int64_t l_end = static_cast<int64_t>(std::floor(uhi / w));
    for (int64_t l = static_cast<int64_t>(std::floor(ulo / w)); l <= l_end; ++l) {
      ++ws->strata[round];
      MpsSample d;
      if (!Mps_dart(s, &tri, round, l, k, w, lo, hi, &d)) continue;
      int dropped = 0;
      // A stratum yields at most one sample per block: replay its darts of earlier rounds and skip
      // it if one was accepted. A replayed dart outside lo..hi returns 0 and does not count. In
      // round 0 the loop is empty.
      for (uint32_t m = 0; m < round && !dropped; ++m) {
        MpsSample e;
        dropped = Mps_dart(s, &tri, m, l, k, w, lo, hi, &e) && AlreadyAccepted(s, ws, first, e);
      }
      if (dropped) continue;
      if (!PushSample(&ws->candidates, &ws->candidate_capacity, &ws->candidate_count, d)) return 0;
      ++ws->darts[round];
    }
  }
  return 1;
}

// Fisher-Yates from the back. ThrowDarts pushes in triangle and row order, and greedy acceptance
// would favour whatever comes first. The generator starts from block key, round and seed only, so
// the order does not depend on which thread runs the block.
void Shuffle(const MpsState* s, MpsWorkspace* ws, uint64_t key, uint32_t round) {
  uint64_t g = Hash_fold(round + kShuffleBase, key ^ (uint64_t{s->seed} << 32));
  MpsSample* c = ws->candidates;
  for (uint64_t n = ws->candidate_count; n >= 2; --n) {
    const uint64_t z = SplitMix64_next(&g);
    // Maps the upper 32 random bits to 0..n-1 without a division: n = 10 and z >> 32 = 0x80000000
    // give 5. The product fits 64 bits as long as n stays within 32 bits.
    const uint64_t i = (n * (z >> 32)) >> 32;
    const MpsSample t = c[n - 1];
    c[n - 1] = c[i];
    c[i] = t;
  }
}

// 1 when a sample within two cells of c on every axis lies closer than the
// radius.
int Conflicts(const MpsState* s, const MpsWorkspace* ws, const int64_t c[3], float x, float y, float z) {
  // The caller must pass a cell at least two away from each halo edge; otherwise the shift goes
  // negative or a row lies outside the grid. Looking two cells out is enough only while a cell is
  // at least half the radius wide.
  const uint32_t side = ws->side;
  for (int dz : kRowOrder) {
    for (int dy : kRowOrder) {
      const int64_t row = (c[2] + dz) * side + (c[1] + dy);
      // Bit 0 of the window is cell c[0] - 2 and bit 4 is c[0] + 2. For c[0] = 5 the shift is 3
      // and the mask keeps cells 3 to 7.
      uint64_t bits = (ws->occupancy[row] >> (c[0] - 2)) & 31u;
      while (bits) {
        const int b = std::countr_zero(bits);
        bits &= bits - 1;
        const uint32_t i = static_cast<uint32_t>(row * kMpsHaloStride + c[0] - 2 + b);
        const float ex = ws->hx[i] - x, ey = ws->hy[i] - y, ez = ws->hz[i] - z;
        if (ex * ex + ey * ey + ez * ez < s->radius2) return 1;
      }
    }
  }
  return 0;
}

// Candidates are taken strictly in shuffled order, and each accepted dart enters the halo at once
// so that later ones are tested against it. Returns 0 only when the accepted list cannot grow.
int Accept(const MpsState* s, MpsWorkspace* ws, const int64_t first[3], uint32_t round) {
  const int64_t b = s->block_side;
  for (uint64_t i = 0; i < ws->candidate_count; ++i) {
    const MpsSample& d = ws->candidates[i];
    int64_t c[3];
    if (!HaloCell(s, ws, first, d.x, d.y, d.z, c)) continue;
    // Ownership is decided by the cell, not by the float bounds Mps_dart tested, since rounding
    // can make the two disagree at a face.
    if (c[0] < 2 || c[0] >= b + 2 || c[1] < 2 || c[1] >= b + 2 || c[2] < 2 || c[2] >= b + 2) continue;
    if ((ws->occupancy[c[2] * ws->side + c[1]] >> c[0]) & 1) continue;
    if (Conflicts(s, ws, c, d.x, d.y, d.z)) continue;
    HaloStore(ws, c, d.x, d.y, d.z);
    if (!PushSample(&ws->accepted, &ws->accepted_capacity, &ws->accepted_count, d)) return 0;
    ++ws->accepted_total[round];
  }
  return 1;
}

}  // namespace

// Returns 0 when the stratum has no dart for this block: the point misses the triangle, lies
// outside lo..hi, or is thinned out. It depends on its arguments and the state alone, which lets
// ThrowDarts replay earlier rounds. Negative l and k wrap in the unsigned casts, which is well
// defined.
int Mps_dart(const MpsState* s, const MpsTriangle* tri, uint32_t round, int64_t l, int64_t k, double w,
             const float lo[3], const float hi[3], MpsSample* out) {
  const uint64_t h = (uint64_t{round} * kRoundMul) ^ (static_cast<uint64_t>(l) * kHashK1) ^
                     (uint64_t{tri->index} * kHashK2) ^ (static_cast<uint64_t>(k) * kRowMul) ^ s->seed_key;
  const uint64_t r = SplitMix64_mix(h);
  // Three disjoint bit fields of one hash: the top 24 bits place u, the next 24 place v, the low
  // 16 drive the thinning.
  const double u1 = static_cast<double>(r >> 40) * kUnit24;
  const double u2 = static_cast<double>((r >> 16) & 0xffffff) * kUnit24;
  const float u3 = static_cast<float>(r & 0xffff) * kUnit16;
  const float u = static_cast<float>((u1 + static_cast<double>(l)) * w);
  const float v = static_cast<float>((u2 + static_cast<double>(k)) * w);
  const double q = tri->q0 + tri->qu * u + tri->qv * v;
  const double rr = tri->r0 + tri->ru * u + tri->rv * v;
  if (!(q >= 0.0) || !(rr >= 0.0) || !(q + rr <= 1.0)) return 0;
  float p[3];
  p[tri->a0] = static_cast<float>(tri->k0 + tri->k1 * u + tri->k2 * v);
  p[tri->a1] = u;
  p[tri->a2] = v;
  for (int a = 0; a < 3; ++a)
    if (!(lo[a] <= p[a] && p[a] < hi[a])) return 0;
  // Keeps the dart with probability 1 / rho: at rho = 1.5, u3 = 0.6 gives 0.9 and stays, u3 = 0.75
  // gives 1.125 and goes.
  if (!(u3 * tri->rho < 1.0f)) return 0;
  *out = MpsSample{p[0], p[1], p[2], tri->index, static_cast<float>(1.0 - q - rr), static_cast<float>(q)};
  return 1;
}

void Mps_load_samples(const MpsState* s, MpsWorkspace* ws, const int64_t first[3], const MpsSample* records,
                      uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const MpsSample& r = records[i];
    int64_t c[3];
    if (HaloCell(s, ws, first, r.x, r.y, r.z, c)) HaloStore(ws, c, r.x, r.y, r.z);
  }
}

void Mps_load_neighbor(const MpsState* s, MpsWorkspace* ws, const int64_t first[3], const MpsRoundSlot* slot, int dx,
                       int dy, int dz) {
  if (!slot->count) return;
  // Offset -1 faces the neighbour's high side (class 2), +1 its low side
  // (class 0); along an axis with offset 0 every class faces the block.
  auto lo = [](int d) { return d < 0 ? 2 : 0; };
  auto hi = [](int d) { return d > 0 ? 0 : 2; };
  for (int cz = lo(dz); cz <= hi(dz); ++cz)
    for (int cy = lo(dy); cy <= hi(dy); ++cy) {
      // Zones are stored x fastest, so the x classes of one (cy, cz) row form one contiguous
      // range. For dx = -1, cy = 1, cz = 0 it is zone 5 alone; for dx = 0 it is zones 3 to 5. The
      // highest z1 is 27, the end entry.
      const uint32_t z0 = static_cast<uint32_t>(lo(dx) + 3 * cy + 9 * cz);
      const uint32_t z1 = static_cast<uint32_t>(hi(dx) + 3 * cy + 9 * cz) + 1;
      const uint32_t b = slot->zones[z0], e = slot->zones[z1];
      Mps_load_samples(s, ws, first, slot->samples + b, e - b);
    }
}

// Copies the accepted list into the workspace's arena, grouped by zone with a counting sort, and
// points the slot at it. An empty list leaves a zeroed slot. The zone offsets are 16-bit and a
// list must fit one chunk, so kMpsMaxList may exceed neither limit.
int Mps_publish(const MpsState* s, MpsWorkspace* ws, const int64_t first[3], MpsRoundSlot* slot) {
  const uint64_t n = ws->accepted_count;
  if (n > kMpsMaxList) return 0;
  std::memset(slot, 0, sizeof(*slot));
  if (n == 0) return 1;
  uint64_t chunk = ws->chunk_current;
  while (chunk < ws->chunk_count && ws->chunks[chunk].fill + n > kMpsArenaChunk) ++chunk;
  if (chunk == ws->chunk_count) {
    // Growing moves only the table of chunks; the records are separate allocations, so sample
    // pointers in slots published earlier stay valid.
    if (!Mps_grow(reinterpret_cast<void**>(&ws->chunks), &ws->chunk_capacity, ws->chunk_count + 1,
                  sizeof(MpsArenaChunk)))
      return 0;
    MpsSample* records = static_cast<MpsSample*>(Heap_alloc(sizeof(MpsSample) * kMpsArenaChunk));
    if (!records) return 0;
    ws->chunks[ws->chunk_count++] = MpsArenaChunk{records, 0};
  }
  ws->chunk_current = chunk;
  MpsArenaChunk& arena = ws->chunks[chunk];
  MpsSample* dst = arena.records + arena.fill;
  arena.fill += static_cast<uint32_t>(n);

  const uint32_t b = s->block_side;
  auto zone_of = [&](const MpsSample& r) {
    return ZoneClass(Mps_cell_of(s, r.x, 0) - first[0], b) + 3 * ZoneClass(Mps_cell_of(s, r.y, 1) - first[1], b) +
           9 * ZoneClass(Mps_cell_of(s, r.z, 2) - first[2], b);
  };
  std::memset(ws->zone_counts, 0, sizeof(ws->zone_counts));
  for (uint64_t i = 0; i < n; ++i) ++ws->zone_counts[zone_of(ws->accepted[i])];
  uint32_t at = 0;
  for (uint32_t z = 0; z < kMpsZones; ++z) {
    slot->zones[z] = static_cast<uint16_t>(at);
    at += ws->zone_counts[z];
    // From here zone_counts holds write cursors instead of counts. Counts 2, 0, 3 give starts 0,
    // 2, 2, and the copy below advances each cursor as it fills its zone.
    ws->zone_counts[z] = slot->zones[z];
  }
  slot->zones[kMpsZones] = static_cast<uint16_t>(at);
  for (uint64_t i = 0; i < n; ++i) dst[ws->zone_counts[zone_of(ws->accepted[i])]++] = ws->accepted[i];
  slot->samples = dst;
  slot->count = static_cast<uint32_t>(n);
  return 1;
}

int Mps_block(MpsState* s, MpsWorkspace* ws, uint32_t block, uint32_t round) {
  MpsBlock& blk = s->blocks[block];
  const uint32_t b = s->block_side;
  const int64_t first[3] = {int64_t{Mps_key_x(blk.key)} * b, int64_t{Mps_key_y(blk.key)} * b,
                            int64_t{Mps_key_z(blk.key)} * b};
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = s->origin[a] + static_cast<float>(first[a]) * s->cell;
    hi[a] = lo[a] + static_cast<float>(b) * s->cell;
  }

  // Triangle setups, degenerate ones skipped.
  ws->triangle_count = 0;
  const uint64_t pairs = blk.end_pair - blk.first_pair;
  if (!Mps_grow(reinterpret_cast<void**>(&ws->triangles), &ws->triangle_capacity, pairs, sizeof(MpsTriangle))) return 0;
  for (uint32_t p = blk.first_pair; p < blk.end_pair; ++p)
    if (Mps_triangle_setup(s, s->pair_triangles[p], &ws->triangles[ws->triangle_count])) ++ws->triangle_count;

  // Halo: the block's own lists, then the facing zones of its neighbours.
  uint64_t t0 = Os_cycle_counter();
  // Only the occupancy is cleared; old coordinates remain in hx, hy and hz but are read only where
  // a bit is set.
  std::memset(ws->occupancy, 0, sizeof(uint64_t) * ws->side * ws->side);
  for (uint32_t j = 0; j <= round; ++j) Mps_load_samples(s, ws, first, blk.round[j].samples, blk.round[j].count);
  const int32_t* nb = s->neighbors + uint64_t{block} * 26;
  int slot = 0;
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (!dx && !dy && !dz) continue;
        // The slot counter must advance for absent neighbours too, in the same dz, dy, dx order in
        // which Mps_neighbors_body wrote the table.
        const int32_t n = nb[slot++];
        if (n < 0) continue;
        // A neighbour differs in parity on at least one axis, so it belongs to another class and
        // its lists are not being written meanwhile. Including j == round brings in samples from
        // classes that ran earlier in this round.
        for (uint32_t j = 0; j <= round; ++j) Mps_load_neighbor(s, ws, first, &s->blocks[n].round[j], dx, dy, dz);
      }
  uint64_t t1 = Os_cycle_counter();
  ws->cycles[kMpsCyclesHalo] += t1 - t0;

  // Darts, in pair order.
  ws->candidate_count = 0;
  for (uint64_t i = 0; i < ws->triangle_count; ++i)
    if (!ThrowDarts(s, ws, ws->triangles[i], round, first, lo, hi)) return 0;
  t0 = Os_cycle_counter();
  ws->cycles[kMpsCyclesDarts] += t0 - t1;

  Shuffle(s, ws, blk.key, round);
  t1 = Os_cycle_counter();
  ws->cycles[kMpsCyclesShuffle] += t1 - t0;

  ws->accepted_count = 0;
  const int ok = Accept(s, ws, first, round);
  t0 = Os_cycle_counter();
  ws->cycles[kMpsCyclesAccept] += t0 - t1;
  if (!ok) return 0;

  return Mps_publish(s, ws, first, &blk.round[round]);
}

}  // namespace brim
