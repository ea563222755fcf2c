// Change tracking: the hashed grid of change counts over space and the
// direct-mapped cache of self-intersection refusals that consults it.
// Every write happens on the calling thread between parallel loops; the
// lookups may run on the pool.
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_candidates.h"
#include "remesh/decimate/decimate_change_grid.h"
#include "remesh/decimate/decimate_internal.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Divides space into hashed cells stamped with a running change count, so that a stored refusal
// can be dropped once something near it has changed. ChangeGrid_mark takes the next count and
// writes it into the buckets its box covers; a verdict records the count at the time it is stored,
// and VerdictCache_find later compares the two. Boxes too wide for fine cells use cells eight
// times larger, and boxes too wide for those raise one global count. ChangeGrid_create has to
// succeed before marking or querying; without it the verdict functions return early.
constexpr uint64_t kFirstBuckets = 4096;
constexpr uint64_t kMostBuckets = uint64_t{1} << 20;
constexpr uint64_t kFirstVerdicts = 4096;
constexpr uint64_t kMostVerdicts = uint64_t{1} << 21;
constexpr uint32_t kSampleShift = 16;
constexpr double kCellFloorFraction = 1e-9;
constexpr double kFallbackCellFraction = 0.001;
constexpr double kEpsilonFraction = 1e-6;
// An int32_t holds 1e9 with room to spare, so cell loops can step past their last index without
// overflow.
constexpr double kCellLimit = 1e9;
constexpr uint64_t kMostCells = 64;
constexpr double kCoarseFactor = 8.0;
constexpr uint64_t kHashX = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kHashY = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kHashZ = 0x165667B19E3779F9ull;
constexpr uint64_t kHashCoarse = 0xD6E8FEB86659FD93ull;
constexpr uint32_t kMostWitnesses = 6;

// Goes through uint32_t so that negative cells hash by their bit pattern, and folds high bits down
// because the mask keeps just the low ones. Both levels share a table: the extra constant gives
// coarse cell (1, 2, 3) a different hash from fine cell (1, 2, 3).
uint64_t Bucket(const ChangeGrid* g, int32_t x, int32_t y, int32_t z, bool coarse) {
  uint64_t h = uint64_t{static_cast<uint32_t>(x)} * kHashX ^ uint64_t{static_cast<uint32_t>(y)} * kHashY ^
               uint64_t{static_cast<uint32_t>(z)} * kHashZ;
  if (coarse) h ^= kHashCoarse;
  return (h ^ (h >> 29)) & g->mask;
}

// The range at one cell scale; false when out of bounds or above 64 cells.
// Bounds are checked in double before converting, so NaN and huge boxes
// never reach an integer.
bool Range(const ChangeGrid* g, const double* lo, const double* hi, double inverse, CellBox* out) {
  int32_t r[6];
  uint64_t cells = 1;
  for (int k = 0; k < 3; ++k) {
    const double a = std::floor((lo[k] - g->epsilon) * inverse);
    const double b = std::floor((hi[k] + g->epsilon) * inverse);
    // The negated comparisons are true for NaN, so a NaN corner is turned away here, as is a box
    // whose lower bound lies above its upper one.
    if (!(a >= -kCellLimit) || !(b <= kCellLimit) || !(a <= b)) return false;
    // Four cells on each axis give 64 and pass; 5 by 4 by 4 gives 80 and fails. Testing after each
    // axis also keeps the product far from overflow.
    cells *= static_cast<uint64_t>(b - a) + 1;
    if (cells > kMostCells) return false;
    r[k] = static_cast<int32_t>(a);
    r[k + 3] = static_cast<int32_t>(b);
  }
  *out = CellBox{r[0], r[1], r[2], r[3], r[4], r[5], 0};
  return true;
}

// The coarse cells covering a fine range (floor division by 8).
CellBox Coarse_of(const CellBox& b) {
  // The shift rounds towards minus infinity, so cell -1 lands in coarse cell -1, where -1 / 8
  // would give 0. This matches the cells Range finds for the same box at inverse_cell / 8.
  return CellBox{b.x0 >> 3, b.y0 >> 3, b.z0 >> 3, b.x1 >> 3, b.y1 >> 3, b.z1 >> 3, 1};
}

// Stops at the first cell whose visit returns true; stamping visitors return false so that the
// whole box is covered.
template <class Visit>
bool Any_cell(const ChangeGrid* g, const CellBox& b, bool coarse, Visit&& visit) {
  for (int32_t z = b.z0; z <= b.z1; ++z)
    for (int32_t y = b.y0; y <= b.y1; ++y)
      for (int32_t x = b.x0; x <= b.x1; ++x)
        if (visit(Bucket(g, x, y, z, coarse))) return true;
  return false;
}

}  // namespace

// Doubles as the cleanup for a half-built ChangeGrid_create, so members may still be null.
// Clearing the pointers lets a later create start afresh.
void ChangeGrid_free(DecimateState* s) {
  if (s->change_grid) {
    Heap_free(s->change_grid->fine_stamp);
    Heap_free(s->change_grid->fine_pending);
    Heap_free(s->change_grid->coarse_stamp);
    Heap_free(s->change_grid->coarse_pending);
    Heap_free(s->change_grid);
  }
  Heap_free(s->verdicts);
  Heap_free(s->modification_stamps);
  s->change_grid = nullptr;
  s->verdicts = nullptr;
  s->modification_stamps = nullptr;
  s->verdict_capacity = 0;
}

int ChangeGrid_create(DecimateState* s) {
  if (s->change_grid) return 1;
  if (!s->thin_bvh) return 0;
  // Both sizes are powers of two because slots are picked by masking. With 100000 live triangles
  // the grid gets 65536 buckets, the first doubling not below 50000, and the cache 131072 slots.
  uint64_t nb = kFirstBuckets;
  while (nb < s->live_count / 2 && nb < kMostBuckets) nb <<= 1;
  uint64_t nv = kFirstVerdicts;
  while (nv < s->live_count && nv < kMostVerdicts) nv <<= 1;
  ChangeGrid* g = static_cast<ChangeGrid*>(Heap_calloc_array(1, sizeof(ChangeGrid)));
  s->change_grid = g;
  if (g) {
    g->fine_stamp = static_cast<uint32_t*>(Heap_calloc_array(nb, sizeof(uint32_t)));
    g->fine_pending = static_cast<int32_t*>(Heap_calloc_array(nb, sizeof(int32_t)));
    g->coarse_stamp = static_cast<uint32_t*>(Heap_calloc_array(nb, sizeof(uint32_t)));
    g->coarse_pending = static_cast<int32_t*>(Heap_calloc_array(nb, sizeof(int32_t)));
  }
  s->verdicts = static_cast<CollisionVerdict*>(Heap_alloc_array(nv, sizeof(CollisionVerdict)));
  s->modification_stamps =
      static_cast<uint32_t*>(Heap_calloc_array(s->triangle_count ? s->triangle_count : 1, sizeof(uint32_t)));
  if (!g || !g->fine_stamp || !g->fine_pending || !g->coarse_stamp || !g->coarse_pending || !s->verdicts ||
      !s->modification_stamps) {
    ChangeGrid_free(s);
    return 0;
  }
  // Gives each slot a key of all ones, so that a lookup before the first store compares against a
  // known pattern.
  std::memset(s->verdicts, 0xFF, nv * sizeof(CollisionVerdict));
  g->mask = nb - 1;
  s->verdict_capacity = nv;
  // Cells twice the mean edge length of a sample of the triangles.
  const uint64_t step = (s->triangle_count >> kSampleShift) + 1;
  double sum = 0.0;
  uint64_t edges = 0;
  for (uint64_t t = 0; t < s->triangle_count; t += step) {
    const DecimateTriangle& tr = s->triangles[t];
    if (!tr.alive) continue;
    for (int k = 0; k < 3; ++k) {
      const double* a = s->vertices[tr.v[k]].position;
      const double* b = s->vertices[tr.v[(k + 1) % 3]].position;
      sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    }
    edges += 3;
  }
  double cell = edges ? 2.0 * sum / static_cast<double>(edges) : 0.0;
  // With no live triangle in the sample, or edges vanishingly short against the diagonal, a
  // thousandth of the diagonal is used, or 1 if that is zero too, so the division below has a
  // positive divisor.
  if (!edges || !(cell > s->diagonal * kCellFloorFraction)) cell = s->diagonal > 0.0 ? s->diagonal * kFallbackCellFraction : 1.0;
  g->inverse_cell = 1.0 / cell;
  double largest = 0.0;
  for (uint64_t v = 0; v < s->vertex_count; ++v) {
    if (!(s->vertices[v].flags & kDecimateValid)) continue;
    for (int k = 0; k < 3; ++k) largest = std::fmax(largest, std::fabs(s->vertices[v].position[k]));
  }
  // Rounding error grows with the size of a coordinate, so the margin follows the distance from
  // the origin too: largest 1000 and diagonal 10 give 0.00101.
  g->epsilon = (largest + s->diagonal) * kEpsilonFraction;
  return 1;
}

int ChangeGrid_cell_box(const ChangeGrid* g, const double* lo, const double* hi, CellBox* out) {
  if (Range(g, lo, hi, g->inverse_cell, out)) return 1;
  if (Range(g, lo, hi, g->inverse_cell / kCoarseFactor, out)) {
    out->coarse = 1;
    return 1;
  }
  return 0;
}

void ChangeGrid_mark(ChangeGrid* g, const double* lo, const double* hi, int32_t pending) {
  // The first change gets 1, leaving 0 for a bucket never stamped. Since each mark has the highest
  // count so far, overwriting a stamp keeps the latest change.
  const uint32_t c = ++g->count;
  auto stamp_fine = [&](uint64_t b) {
    g->fine_stamp[b] = c;
    if (pending) g->fine_pending[b] = pending;
    return false;
  };
  CellBox box;
  if (Range(g, lo, hi, g->inverse_cell, &box)) {
    Any_cell(g, box, false, stamp_fine);
    // Parent cells are stamped in the fine table as well, because that is where a query with a
    // coarse box looks; without this it would miss small changes.
    Any_cell(g, Coarse_of(box), true, stamp_fine);
    return;
  }
  if (Range(g, lo, hi, g->inverse_cell / kCoarseFactor, &box)) {
    Any_cell(g, box, true, [&](uint64_t b) {
      stamp_fine(b);
      // Wide changes get a table of their own, which fine queries consult for their parent cells.
      g->coarse_stamp[b] = c;
      if (pending) g->coarse_pending[b] = pending;
      return false;
    });
    return;
  }
  // Too wide, too far out or NaN: counts as a change everywhere.
  g->global_change = c;
  if (pending) g->global_pending = pending;
}

int ChangeGrid_changed_since(const ChangeGrid* g, const CellBox* box, uint32_t since) {
  if (since >= g->count) return 0;
  if (since < g->global_change) return 1;
  const bool coarse = box->coarse != 0;
  if (Any_cell(g, *box, coarse, [&](uint64_t b) { return g->fine_stamp[b] > since; })) return 1;
  // Reading coarse_stamp rather than fine_stamp here means that a small change elsewhere in the
  // same parent cell does not count against a fine box.
  if (!coarse && Any_cell(g, Coarse_of(*box), true, [&](uint64_t b) { return g->coarse_stamp[b] > since; })) return 1;
  return 0;
}

// A bucket keeps just its latest tag, so only the tag in current use can be asked for reliably. It
// must not be 0, which untouched buckets hold.
int ChangeGrid_has_pending(const ChangeGrid* g, const CellBox* box, int32_t pending) {
  if (pending == g->global_pending) return 1;
  const bool coarse = box->coarse != 0;
  if (Any_cell(g, *box, coarse, [&](uint64_t b) { return g->fine_pending[b] == pending; })) return 1;
  if (!coarse && Any_cell(g, Coarse_of(*box), true, [&](uint64_t b) { return g->coarse_pending[b] == pending; }))
    return 1;
  return 0;
}

int ChangeGrid_coarse_box(const ChangeGrid* g, const double* lo, const double* hi, CellBox* out) {
  if (!Range(g, lo, hi, g->inverse_cell / kCoarseFactor, out)) return 0;
  out->coarse = 1;
  return 1;
}

uint64_t ChangeGrid_bucket(const ChangeGrid* g, int32_t x, int32_t y, int32_t z, int coarse) {
  return Bucket(g, x, y, z, coarse != 0);
}

CellBox ChangeGrid_coarse_cover(const CellBox* box) { return box->coarse ? *box : Coarse_of(*box); }

void ChangeGrid_invalidate_all(ChangeGrid* g) {
  if (!g) return;
  // Verdicts stored earlier now have a count below global_change and fail in VerdictCache_find;
  // later ones start at this count or above.
  g->global_change = ++g->count;
}

// The result points into the cache, so a later store to the same slot may overwrite it.
const CollisionVerdict* VerdictCache_find(const DecimateState* s, uint32_t a, uint32_t b, int allow_witnesses) {
  if (!s->verdicts || !s->change_grid || !s->vertex_versions) return nullptr;
  const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
  const uint64_t key = Decimate_pair_key(s, lo, hi);
  const CollisionVerdict& e = s->verdicts[SplitMix64_mix(key) & (s->verdict_capacity - 1)];
  if (e.key != key || e.version_a != s->vertex_versions[lo] || e.version_b != s->vertex_versions[hi]) return nullptr;
  const ChangeGrid* g = s->change_grid;
  if (e.grid_count < g->global_change) return nullptr;
  // Without witnesses the refusal rests on the searched region, so a change stamped there ends it.
  if (e.witness_count == 0) return ChangeGrid_changed_since(g, &e.box, e.grid_count) ? nullptr : &e;
  if (!allow_witnesses || e.witness_count > kMostWitnesses) return nullptr;
  // With witnesses it rests on particular triangles: changes nearby do not matter as long as none
  // of these was modified after the store.
  for (uint32_t i = 0; i < e.witness_count; ++i) {
    const uint32_t t = e.witness[i];
    if (t >= s->triangle_count || s->modification_stamps[t] > e.grid_count) return nullptr;
  }
  return &e;
}

void VerdictCache_store(DecimateState* s, uint32_t a, uint32_t b, uint32_t faces_removed, const CellBox* box,
                        const EvalCollisionItem* items, uint32_t item_count) {
  if (!s->verdicts || !s->change_grid || !s->vertex_versions) return;
  bool witnesses = item_count >= 1 && item_count <= kMostWitnesses;
  // One item that was accepted or names no triangle makes the whole verdict fall back to the box.
  for (uint32_t i = 0; witnesses && i < item_count; ++i) witnesses = !items[i].accepted && items[i].witness != -1;
  if (!witnesses && !box) return;
  const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
  const uint64_t key = Decimate_pair_key(s, lo, hi);
  // Direct mapped: another pair in this slot is overwritten and has to be evaluated again later.
  CollisionVerdict& e = s->verdicts[SplitMix64_mix(key) & (s->verdict_capacity - 1)];
  e.key = key;
  e.version_a = s->vertex_versions[lo];
  e.version_b = s->vertex_versions[hi];
  e.grid_count = s->change_grid->count;
  e.faces_removed = faces_removed;
  if (witnesses) {
    for (uint32_t i = 0; i < item_count; ++i) e.witness[i] = static_cast<uint32_t>(items[i].witness);
    e.witness_count = item_count;
    // The box keeps its old contents, which is harmless because a non-zero witness_count stops
    // VerdictCache_find from reading it.
    return;
  }
  e.box = *box;
  e.witness_count = 0;
}

}  // namespace brim
