// The source grid: one counting sort of all snapshot points by the hash of
// their cell; a query visits the 27 cells around it, keeps each near
// source's nearest point, then refines each with the hinted closest-point
// search.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "cables/source_queries/cable_source_queries.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Finds the cables near a point without scanning all of them. Build hashes each snapshot point to
// a bucket by its cell and stores the points bucket by bucket; the cell is wide enough that a
// query needs only its own cell and the direct neighbours. A query first keeps one nearest sample
// per source, then measures the true surface gap from that sample and returns the closest sources
// in order of gap. The grid stores copies of positions and indices into the snapshot, so it must
// be queried with the same snapshot it was built from.
constexpr uint64_t kMaxPoints = 1ull << 30;
constexpr uint32_t kMinTable = 16, kMaxTable = 1u << 24;
// Keeps the cell size above zero when the radii and the reach are all 0, so its inverse stays
// finite.
constexpr float kCellPad = 0.0001f;
constexpr float kCellClamp = 1e9f;
constexpr uint32_t kMaxCandidates = 16;

// The clamp keeps the value, and the neighbours one cell away, inside int32; NaN goes to cell 0.
// Floor instead of truncation keeps cells equally wide around zero: -0.5 belongs to cell -1.
int32_t cell_of(float v, float inv_cell) {
  float f = v * inv_cell;
  f = f < -kCellClamp ? -kCellClamp : (f > kCellClamp ? kCellClamp : f);
  if (!(f == f)) f = 0.0f;
  return int32_t(std::floor(f));
}

// The mask needs a power-of-two table. Distinct cells can share a bucket, so a query has to check
// distances itself.
uint32_t bucket(int32_t X, int32_t Y, int32_t Z, uint32_t mask) {
  uint32_t h = (uint32_t(X) * 73856093u) ^ (uint32_t(Z) * 83492791u) ^ (uint32_t(Y) * 19349663u);
  h ^= h >> 15;
  h *= 739982445u;
  h ^= h >> 12;
  return h & mask;
}

}  // namespace

int32_t CableSourceGrid_build(CableSourceGrid* g, const CableSources* src, float reach) {
  if (!g) return 0;
  // Cleared before any check, so a failed build leaves an empty grid for which queries return 0.
  memset(g, 0, sizeof(*g));
  if (!src) return 0;
  const uint64_t m = src->point_count;
  if (m == 0 || m >= kMaxPoints) return 0;
  float largest = 0.0f;
  for (uint64_t c = 0; c < src->cable_count; ++c)
    largest = src->cables[c].max_radius > largest ? src->cables[c].max_radius : largest;
  // Two centres whose surfaces are within reach lie at most two largest radii plus the reach
  // apart: 0.02 and 0.01 give a cell of 0.0501.
  const float cell = 2.0f * largest + reach + kCellPad;
  uint32_t t = kMinTable;
  while (t < m && t < kMaxTable) t *= 2;
  uint32_t* starts = static_cast<uint32_t*>(Heap_calloc_array(uint64_t(t) + 2, sizeof(uint32_t)));
  uint32_t* points = static_cast<uint32_t*>(Heap_alloc_array(m, sizeof(uint32_t)));
  uint32_t* owner = static_cast<uint32_t*>(Heap_alloc_array(m, sizeof(uint32_t)));
  auto* entries = static_cast<CableSourceGridEntry*>(Heap_alloc_array(m, sizeof(CableSourceGridEntry)));
  if (!starts || !points || !owner || !entries) {
    Heap_free(starts), Heap_free(points), Heap_free(owner), Heap_free(entries);
    return 0;
  }
  // A point that no cable's range covers is assigned to source 0.
  for (uint64_t j = 0; j < m; ++j) owner[j] = 0;
  for (uint64_t c = 0; c < src->cable_count; ++c) {
    const CableSource& s = src->cables[c];
    for (uint64_t j = s.first; j < uint64_t(s.first) + s.count && j < m; ++j) owner[j] = uint32_t(c);
  }
  g->cell = cell;
  g->inv_cell = 1.0f / cell;
  g->reach = reach;
  g->mask = t - 1;
  auto bucket_of = [&](uint64_t i) {
    return bucket(cell_of(src->x[i], g->inv_cell), cell_of(src->y[i], g->inv_cell), cell_of(src->z[i], g->inv_cell),
                  g->mask);
  };
  // Counting two slots ahead lets one array serve as both cursor and result. With 2, 0 and 3
  // points in three buckets the sums give 0 0 2 2 5, where slot b + 1 is the start of bucket b.
  // Filling advances each cursor to its bucket's end, leaving 0 2 2 5 5, so bucket b finally spans
  // slots b to b + 1.
  for (uint64_t i = 0; i < m; ++i) ++starts[bucket_of(i) + 2];
  for (uint32_t b = 0; b < t; ++b) starts[b + 2] += starts[b + 1];
  for (uint64_t i = 0; i < m; ++i) points[starts[bucket_of(i) + 1]++] = uint32_t(i);
  for (uint64_t e = 0; e < m; ++e) {
    const uint32_t i = points[e];
    entries[e] = CableSourceGridEntry{src->x[i], src->y[i], src->z[i], owner[i]};
  }
  g->cell_start = starts;
  g->points = points;
  g->point_source = owner;
  g->entries = entries;
  return 1;
}

void CableSourceGrid_free(CableSourceGrid* g) {
  if (!g) return;
  Heap_free(g->cell_start);
  Heap_free(g->points);
  Heap_free(g->point_source);
  Heap_free(g->entries);
  memset(g, 0, sizeof(*g));
}

uint32_t CableSourceGrid_nearby(const CableSourceGrid* g, const CableSources* src, const float p[3], float radius,
                                uint32_t exclude, CableNearSource* out, uint32_t max) {
  if (!g || !g->cell_start || !src || !out || max == 0) return 0;
  const int32_t X = cell_of(p[0], g->inv_cell), Y = cell_of(p[1], g->inv_cell), Z = cell_of(p[2], g->inv_cell);
  const float limit = g->cell * g->cell;
  uint32_t kept_source[kMaxCandidates], kept_point[kMaxCandidates];
  float kept_d2[kMaxCandidates];
  uint32_t kept = 0;
  // The 27 buckets lie far apart in memory: their offsets, then their
  // entries, are all requested before any is read, so the misses overlap.
  uint32_t first[27], last[27];
  {
    uint32_t b[27], c = 0;
    for (int k = -1; k <= 1; ++k)
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
          b[c] = bucket(X + i, Y + j, Z + k, g->mask);
          __builtin_prefetch(&g->cell_start[b[c]]);
          ++c;
        }
    for (c = 0; c < 27; ++c) {
      first[c] = g->cell_start[b[c]], last[c] = g->cell_start[b[c] + 1];
      __builtin_prefetch(&g->entries[first[c]]);
    }
  }
  const CableSourceGridEntry* entries = g->entries;
  for (uint32_t c = 0; c < 27; ++c)
    for (uint32_t e = first[c]; e < last[c]; ++e) {
      const CableSourceGridEntry& E = entries[e];
      const uint32_t s = E.source;
      if (s == exclude) continue;
      const float dx = E.x - p[0], dy = E.y - p[1], dz = E.z - p[2];
      const float d2 = dx * dx + dy * dy + dz * dz;
      // Drops points from other cells that share the bucket, and those with a NaN distance.
      if (!(d2 <= limit)) continue;
      // Two of the 27 cells can fall in the same bucket, so an entry may be met twice; merging by
      // source makes that harmless. Once 16 sources are held, further ones are passed over.
      uint32_t slot = 0;
      while (slot < kept && kept_source[slot] != s) ++slot;
      if (slot < kept) {
        if (d2 < kept_d2[slot]) kept_d2[slot] = d2, kept_point[slot] = e;
      } else if (kept < kMaxCandidates) {
        kept_source[kept] = s, kept_point[kept] = e, kept_d2[kept] = d2;
        ++kept;
      }
    }
  if (kept == 0) return 0;
  // Up to here the kept values are positions in the entry array; the snapshot's arrays need the
  // original point index.
  for (uint32_t c = 0; c < kept; ++c) kept_point[c] = g->points[kept_point[c]];
  // Makes the outcome independent of bucket order. The squared distances are not moved along, as
  // they are not read again.
  for (uint32_t a = 1; a < kept; ++a)  // by source index
    for (uint32_t b = a; b > 0 && kept_source[b - 1] > kept_source[b]; --b) {
      std::swap(kept_source[b - 1], kept_source[b]);
      std::swap(kept_point[b - 1], kept_point[b]);
    }
  uint32_t count = 0;
  for (uint32_t c = 0; c < kept; ++c) {
    const uint32_t s = kept_source[c];
    float q[3], rho;
    const float at = CableBuilder_sources_closest(src, s, p, src->s[kept_point[c]], q, &rho);
    const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    // Distance between surfaces, negative when they overlap: centres 0.05 apart with radii 0.02
    // and 0.01 leave 0.02.
    const float gap = std::sqrt(dx * dx + dy * dy + dz * dz) - radius - rho;
    if (gap > g->reach) continue;
    if (count == max && !(gap < out[count - 1].gap)) continue;
    // Insertion by rising gap; equal gaps keep the lower source first. A full list gives up its
    // last entry: with max 2 and gaps 0.1 and 0.3, a new 0.2 replaces the 0.3.
    uint32_t at_slot = count < max ? count : max - 1;
    while (at_slot > 0 && out[at_slot - 1].gap > gap) {
      if (at_slot < max) out[at_slot] = out[at_slot - 1];
      --at_slot;
    }
    out[at_slot] = CableNearSource{s, at, gap};
    if (count < max) ++count;
  }
  return count;
}

}  // namespace brim
