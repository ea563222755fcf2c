// The separation: a hash of segment cells built once around the movable
// points, then rounds of contact pushes, spread along each curve, tested
// against rings and meshes, applied and lifted over the ground.
//
// Cell counts are products of three extents: they are counted in 64 bits
// from extents in double, and cell indices are clamped in float before
// they become integers, so long segments and far points cannot wrap a
// count or an index; past what 32-bit starts index the call fails.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cables/builder/cable_builder.h"
#include "cables/wrap_grid/cable_wrap_grid.h"
#include "cables/wrap_separate/cable_wrap_separate.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

constexpr uint32_t kOccupancySlots = 65536;
constexpr uint64_t kTableCap = uint64_t(1) << 24;
constexpr uint64_t kMaxEntries = 0xffffffffull;
constexpr uint64_t kCountGrain = 1024;
constexpr uint64_t kQueryGrain = 64;
constexpr uint64_t kScanChunk = 65536;
constexpr uint64_t kGatherGrain = 65536;
constexpr uint64_t kCurveGrain = 16;
constexpr uint64_t kRefreshGrain = 4096;
constexpr uint64_t kApplyChunk = 16;
constexpr uint64_t kMarkGrain = 16384;
// The pooled sort takes 32-bit table sizes.
constexpr uint64_t kMaxTable = uint64_t(1) << 31;
constexpr float kMinFine = 0.002f;
constexpr float kFineShare = 4.0f;
constexpr float kCoarseMin = 0.05f;
constexpr float kCoarseExtra = 0.02f;
constexpr float kGrowExtra = 0.01f;
constexpr float kDegenerate2 = 1e-20f;
constexpr float kCoincident2 = 1e-14f;
constexpr float kMeshShare = 1.5f;
constexpr float kStopMove2 = 1e-8f;
constexpr int32_t kActiveReach = 3;
// Coarse boxes with more cells than this take part without probing each
// cell; they could only add entries that no movable point meets.
constexpr double kCoarseProbeCap = double(uint64_t(1) << 22);
// A box's fine-cell count saturates here (far past the entry limit).
constexpr double kCellCountCap = 1e18;
constexpr float kIndexLow = -2147483648.0f;
constexpr float kIndexHigh = 2147483520.0f;  // the largest float below 2^31

// floor(v / cell) as a 32-bit cell index, clamped in float (NaN to the low
// bound).
int32_t cell_index(float v, float cell) {
  float f = std::floor(v / cell);
  if (!(f >= kIndexLow)) f = kIndexLow;
  if (f > kIndexHigh) f = kIndexHigh;
  return int32_t(f);
}

uint32_t fine_hash(int32_t ix, int32_t iy, int32_t iz, uint32_t mask) {
  return ((uint32_t(ix) * 73856093u) ^ (uint32_t(iy) * 19349663u) ^ (uint32_t(iz) * 83492791u)) & mask;
}

uint32_t coarse_slot(int32_t ix, int32_t iy, int32_t iz) {
  return ((uint32_t(ix) * uint32_t(-2979)) ^ (uint32_t(iy) * 16543u) ^ (uint32_t(iz) * uint32_t(-73))) & 0xffffu;
}

struct Segment {
  float start[3];
  float dir[3];
  float inv_len2;
  float r0, r1;
  uint32_t curve;
  uint32_t moving;
};
static_assert(sizeof(Segment) == 44, "a segment record is eleven 32-bit values");

struct Box {
  int32_t lo[3], hi[3];
  double cells() const {
    return (double(hi[0]) - double(lo[0]) + 1.0) * (double(hi[1]) - double(lo[1]) + 1.0) *
           (double(hi[2]) - double(lo[2]) + 1.0);
  }
};

struct State {
  const Curves* curves;
  float* X;
  float* Y;
  float* Z;
  const float* radius;
  uint64_t radius_count;
  uint64_t point_count;
  const int32_t* point_curve;    // per point, -1 outside selected curves
  const int32_t* point_compact;  // per point, -1 outside listed curves
  const uint32_t* compact_point;
  const int32_t* parent;
  const uint8_t* movable;
  const uint8_t* active;
  float* disp[3];
  float fine;
  float coarse;
  float v;
  const uint8_t* occupancy;
  // Counting pass: cells per segment start; filling pass: first entries.
  uint64_t* cell_count;
  // Counting pass: the counts held to 2^32, which the scan turns into the
  // filling pass's first entries.
  uint64_t* first_entry;
  uint32_t* entry_bucket;
  uint32_t* entry_point;
  uint32_t mask;
  int32_t fill;
  Segment* seg;
  const uint32_t* bucket_starts;
  const uint32_t* bucket_points;
};

float radius_at(const State* s, uint64_t p) { return p < s->radius_count ? s->radius[p] : kCableWrapMissingRadius; }

// Whether point a starts a segment (a and a + 1 on one selected curve).
bool starts_segment(const State* s, uint64_t a) {
  return a + 1 < s->point_count && s->point_curve[a] >= 0 && s->point_curve[a] == s->point_curve[a + 1];
}

Box grown_box(const State* s, uint64_t a, float cell) {
  const float g = std::max(radius_at(s, a), radius_at(s, a + 1)) + s->v + kGrowExtra;
  const float p0[3] = {s->X[a], s->Y[a], s->Z[a]}, p1[3] = {s->X[a + 1], s->Y[a + 1], s->Z[a + 1]};
  Box b;
  for (int k = 0; k < 3; ++k) {
    b.lo[k] = cell_index(std::min(p0[k], p1[k]) - g, cell);
    b.hi[k] = cell_index(std::max(p0[k], p1[k]) + g, cell);
    if (b.hi[k] < b.lo[k]) b.hi[k] = b.lo[k];  // NaN on one side only
  }
  return b;
}

bool touches_marked(const State* s, uint64_t a) {
  const Box b = grown_box(s, a, s->coarse);
  if (b.cells() > kCoarseProbeCap) return true;
  for (int64_t x = b.lo[0]; x <= b.hi[0]; ++x)
    for (int64_t y = b.lo[1]; y <= b.hi[1]; ++y)
      for (int64_t z = b.lo[2]; z <= b.hi[2]; ++z)
        if (s->occupancy[coarse_slot(int32_t(x), int32_t(y), int32_t(z))]) return true;
  return false;
}

}  // namespace

void CableWrap_sep_segment_cells_range(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  State* s = static_cast<State*>(context);
  for (uint64_t a = lo; a < hi; ++a) {
    if (!s->fill) {
      s->cell_count[a] = s->first_entry[a] = 0;
      if (!starts_segment(s, a) || !touches_marked(s, a)) continue;
      const double n = std::min(grown_box(s, a, s->fine).cells(), kCellCountCap);
      s->cell_count[a] = uint64_t(n);
      // Held to 2^32 (any such count fails the call), so that the sum over
      // all points cannot wrap.
      s->first_entry[a] = std::min(uint64_t(n), kMaxEntries + 1);
      continue;
    }
    if (s->cell_count[a] == 0) continue;
    const Box b = grown_box(s, a, s->fine);
    uint64_t e = s->first_entry[a];
    for (int64_t x = b.lo[0]; x <= b.hi[0]; ++x)
      for (int64_t y = b.lo[1]; y <= b.hi[1]; ++y)
        for (int64_t z = b.lo[2]; z <= b.hi[2]; ++z, ++e) {
          s->entry_bucket[e] = fine_hash(int32_t(x), int32_t(y), int32_t(z), s->mask);
          s->entry_point[e] = uint32_t(a);
        }
  }
}

void CableWrap_sep_point_push_range(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  const State* s = static_cast<const State*>(context);
  struct Contact {
    int32_t curve;
    float depth;
    float push[3];
  };
  for (uint64_t k = lo; k < hi; ++k) {
    s->disp[0][k] = s->disp[1][k] = s->disp[2][k] = 0.0f;
    if (!s->active[k]) continue;
    const uint32_t p = s->compact_point[k];
    const int32_t c = s->point_curve[p];
    const float P[3] = {s->X[p], s->Y[p], s->Z[p]};
    const float rho = radius_at(s, p);
    const uint32_t b = fine_hash(cell_index(P[0], s->fine), cell_index(P[1], s->fine), cell_index(P[2], s->fine),
                                 s->mask);
    Contact kept[kCableWrapSepMaxContacts];
    uint32_t kept_count = 0;
    for (uint32_t e = s->bucket_starts[b]; e < s->bucket_starts[b + 1]; ++e) {
      const Segment& g = s->seg[s->bucket_points[e]];
      const int32_t sc = int32_t(g.curve);
      if (sc == c || (c >= 0 && sc == s->parent[c]) || s->parent[sc] == c) continue;
      const float w0[3] = {P[0] - g.start[0], P[1] - g.start[1], P[2] - g.start[2]};
      float t = (w0[0] * g.dir[0] + w0[1] * g.dir[1] + w0[2] * g.dir[2]) * g.inv_len2;
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
      const float d[3] = {P[0] - (g.start[0] + t * g.dir[0]), P[1] - (g.start[1] + t * g.dir[1]),
                          P[2] - (g.start[2] + t * g.dir[2])};
      const float e2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      const float R = g.r0 + t * (g.r1 - g.r0);
      if (!(e2 < (R + rho) * (R + rho)) || e2 < kCoincident2) continue;
      const float dist = std::sqrt(e2);
      const float depth = R + rho - dist;
      const float w = g.moving ? R * R / (rho * rho + R * R) : 1.0f;
      const float f = w * depth / dist;
      uint32_t slot = 0;
      while (slot < kept_count && kept[slot].curve != sc) ++slot;
      if (slot == kept_count) {
        if (kept_count == kCableWrapSepMaxContacts) continue;
        ++kept_count;
      } else if (!(depth > kept[slot].depth)) {
        continue;
      }
      kept[slot] = {sc, depth, {d[0] * f, d[1] * f, d[2] * f}};
    }
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < kept_count; ++i)
      for (int a = 0; a < 3; ++a) sum[a] += kept[i].push[a];
    for (int a = 0; a < 3; ++a) s->disp[a][k] = sum[a];
  }
}

namespace {

// Every engine-heap array of one call, freed together.
struct Arrays {
  int32_t* parent = nullptr;
  int32_t* point_curve = nullptr;
  int32_t* point_compact = nullptr;
  uint32_t* compact_point = nullptr;
  uint8_t* active = nullptr;
  float* disp = nullptr;
  Segment* seg = nullptr;
  uint64_t* cell_count = nullptr;
  uint64_t* first_entry = nullptr;
  uint32_t* entry_bucket = nullptr;
  uint32_t* entry_point = nullptr;
  uint32_t* bucket_starts = nullptr;
  uint32_t* bucket_points = nullptr;
  uint8_t* occupancy = nullptr;
  uint32_t* moved = nullptr;
  uint8_t* flagged = nullptr;
  uint8_t* marks = nullptr;  // per compact point: moved in this round's apply
  uint64_t* chunk_moved = nullptr;
  float* chunk_largest = nullptr;
  ~Arrays() {
    Heap_free(parent);
    Heap_free(point_curve);
    Heap_free(point_compact);
    Heap_free(compact_point);
    Heap_free(active);
    Heap_free(disp);
    Heap_free(seg);
    Heap_free(cell_count);
    Heap_free(first_entry);
    Heap_free(entry_bucket);
    Heap_free(entry_point);
    Heap_free(bucket_starts);
    Heap_free(bucket_points);
    Heap_free(occupancy);
    Heap_free(moved);
    Heap_free(flagged);
    Heap_free(marks);
    Heap_free(chunk_moved);
    Heap_free(chunk_largest);
  }
};

template <class T>
T* take(uint64_t n) {
  return static_cast<T*>(Heap_alloc((n + 1) * sizeof(T)));
}

void refresh_segment(State* s, uint64_t a) {
  if (!starts_segment(s, a) || s->cell_count[a] == 0) return;
  Segment& g = s->seg[a];
  g.start[0] = s->X[a];
  g.start[1] = s->Y[a];
  g.start[2] = s->Z[a];
  g.dir[0] = s->X[a + 1] - s->X[a];
  g.dir[1] = s->Y[a + 1] - s->Y[a];
  g.dir[2] = s->Z[a + 1] - s->Z[a];
  const float l2 = g.dir[0] * g.dir[0] + g.dir[1] * g.dir[1] + g.dir[2] * g.dir[2];
  g.inv_len2 = l2 > kDegenerate2 ? 1.0f / l2 : 0.0f;
  g.r0 = radius_at(s, a);
  g.r1 = radius_at(s, a + 1);
  g.curve = uint32_t(s->point_curve[a]);
  const int32_t c0 = s->point_compact[a], c1 = s->point_compact[a + 1];
  g.moving = ((c0 >= 0 && s->movable[c0]) || (c1 >= 0 && s->movable[c1])) ? 1u : 0u;
}

// Spreads each displacement plane twice along compact points k0 .. k0 + n
// - 1 of one curve: a movable point takes the 2-1-1 mean with its movable
// neighbours (the previous one as it was before this pass) unless that is
// smaller in magnitude; fixed points get 0.
void spread_curve(State* s, const uint8_t* movable, uint64_t k0, uint64_t n) {
  for (int pass = 0; pass < 2; ++pass)
    for (int a = 0; a < 3; ++a) {
      float* d = s->disp[a];
      float before_prev = 0.0f;
      for (uint64_t i = 0; i < n; ++i) {
        const uint64_t k = k0 + i;
        const float old = d[k];
        if (!movable[k]) {
          d[k] = 0.0f;
        } else {
          float sum = 2.0f * old, weight = 2.0f;
          if (i > 0 && movable[k - 1]) sum += before_prev, weight += 1.0f;
          if (i + 1 < n && movable[k + 1]) sum += d[k + 1], weight += 1.0f;
          const float mean = sum / weight;
          d[k] = std::fabs(mean) < std::fabs(old) ? old : mean;
        }
        before_prev = old;
      }
    }
}

// One call: its inputs, its arrays, the state the parallel bodies read and
// what one round hands the next.
struct Separation {
  Curves* curves;
  const CableWrapCurves* view;
  const uint32_t* list;
  uint32_t list_count;
  const uint8_t* movable;
  const uint32_t* compact_offset;
  uint64_t compact_total;
  const CableScene* scene;
  const float* up;
  const CableWrapRings* rings;
  bool clamp_radius;
  uint64_t points;
  uint64_t ncurves;
  const int32_t* off;
  Arrays A{};
  State s{};
  uint64_t apply_chunks = 0;
  uint64_t table = 2;
  bool mesh = false;
  bool ground = false;
  bool test_rings = false;
  bool pooled_apply = true;
  uint64_t entries = 0;
  uint64_t moved_last = 0;
};

// The movable points' count and their largest radius.
struct Movable {
  uint64_t count;
  float largest;
};

bool take_call_arrays(Separation& sep) {
  Arrays& A = sep.A;
  const uint64_t points = sep.points, compact_total = sep.compact_total;
  A.parent = take<int32_t>(sep.ncurves);
  A.point_curve = take<int32_t>(points);
  A.point_compact = take<int32_t>(points);
  A.compact_point = take<uint32_t>(compact_total);
  A.active = take<uint8_t>(compact_total);
  A.disp = take<float>(3 * compact_total);
  A.moved = take<uint32_t>(compact_total);
  A.flagged = static_cast<uint8_t*>(Heap_calloc(sep.list_count + 1, 1));
  A.marks = take<uint8_t>(compact_total);
  sep.apply_chunks = Parallel_chunk_count(sep.list_count, kApplyChunk);
  A.chunk_moved = take<uint64_t>(sep.apply_chunks);
  A.chunk_largest = take<float>(sep.apply_chunks);
  return A.parent && A.point_curve && A.point_compact && A.compact_point && A.active && A.disp && A.moved &&
         A.flagged && A.marks && A.chunk_moved && A.chunk_largest;
}

// Each point's selected curve and compact index, each compact point's
// point; the movable points start active.
void map_points(Separation& sep) {
  Arrays& A = sep.A;
  const CableWrapCurves* view = sep.view;
  const uint32_t* list = sep.list;
  const uint32_t* compact_offset = sep.compact_offset;
  const int32_t* off = sep.off;
  Parallel_for(0, sep.ncurves, kCurveGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t cu = lo; cu < hi; ++cu) {
      const int32_t owner = view->selection[cu] ? int32_t(cu) : -1;
      for (int32_t p = off[cu]; p < off[cu + 1]; ++p) {
        A.point_curve[p] = owner;
        A.point_compact[p] = -1;
      }
    }
  });
  Parallel_for(0, sep.list_count, kCurveGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t l = lo; l < hi; ++l) {
      const uint32_t cu = list[l];
      for (int32_t p = off[cu]; p < off[cu + 1]; ++p) {
        const uint64_t k = uint64_t(compact_offset[l]) + uint64_t(p - off[cu]);
        A.point_compact[p] = int32_t(k);
        A.compact_point[k] = uint32_t(p);
      }
    }
  });
  Parallel_memcpy(A.active, sep.movable, sep.compact_total);
}

// Exact whatever the chunks.
Movable measure_movable(const Separation& sep) {
  const Curves* c = sep.curves;
  const uint8_t* movable = sep.movable;
  const Arrays& A = sep.A;
  return Parallel_reduce_ordered<Movable>(
      0, sep.compact_total, kScanChunk, Movable{0, 0.0f},
      [&](uint64_t lo, uint64_t hi) {
        Movable m{0, 0.0f};
        for (uint64_t k = lo; k < hi; ++k)
          if (movable[k]) {
            const uint32_t p = A.compact_point[k];
            m.largest = std::max(m.largest, p < c->radius.count ? c->radius.data[p] : kCableWrapMissingRadius);
            ++m.count;
          }
        return m;
      },
      [](Movable a, Movable b) {
        return Movable{a.count + b.count, std::max(a.largest, b.largest)};
      });
}

// The largest host radius, else the largest selected one: the reach a
// segment's cells grow by.
float host_reach(const CableWrapCurves* view) {
  float v = 0.0f;
  for (uint64_t cu = 0; cu < view->curve_count; ++cu)
    if (view->selection[cu] == kCableWrapHost) v = std::max(v, view->largest_radius[cu]);
  if (!(v > 0.0f)) v = view->largest_selected_radius;
  return v;
}

void init_state(Separation& sep, float v) {
  State& s = sep.s;
  const Arrays& A = sep.A;
  const Curves* c = sep.curves;
  const uint64_t compact_total = sep.compact_total;
  s.curves = c;
  s.X = sep.curves->positions.x.data;
  s.Y = sep.curves->positions.y.data;
  s.Z = sep.curves->positions.z.data;
  s.radius = c->radius.data;
  s.radius_count = c->radius.count;
  s.point_count = sep.points;
  s.point_curve = A.point_curve;
  s.point_compact = A.point_compact;
  s.compact_point = A.compact_point;
  s.parent = A.parent;
  s.movable = sep.movable;
  s.active = A.active;
  s.disp[0] = A.disp;
  s.disp[1] = A.disp + compact_total;
  s.disp[2] = A.disp + 2 * compact_total;
  s.v = v;
  s.fine = std::max(kFineShare * v, kMinFine);
}

// The smallest hash table, what the apply tests against, and whether the
// listed curves may apply on the pool.
void plan_rounds(Separation& sep) {
  const CableScene* scene = sep.scene;
  const CableWrapRings* rings = sep.rings;
  while (sep.table < 4 * sep.points) sep.table *= 2;
  sep.mesh = scene != nullptr && scene->mesh != nullptr && scene->mesh->bvh != nullptr;
  sep.ground = scene != nullptr && scene->ground_on;
  sep.test_rings = rings != nullptr && rings->count > 0;
  // The apply of one curve reads ring points; when a listed curve carries
  // rings, curves apply one after another in list order.
  if (sep.test_rings)
    for (uint32_t i = 0; i < rings->count && sep.pooled_apply; ++i)
      if (rings->first[i] < sep.points && sep.A.point_compact[rings->first[i]] >= 0) sep.pooled_apply = false;
}

// The first round's hash: coarse slots marked around the movable points
// (H their largest radius), then the cells of the segments that reach a
// marked slot counted, filled, sorted by bucket and their records written.
bool build_hash(Separation& sep, float H) {
  Arrays& A = sep.A;
  State& s = sep.s;
  const uint8_t* movable = sep.movable;
  const uint64_t points = sep.points;
  s.coarse = std::max((H + sep.view->largest_selected_radius) * 2.0f + kCoarseExtra, kCoarseMin);
  A.occupancy = static_cast<uint8_t*>(Heap_calloc(kOccupancySlots, 1));
  A.cell_count = take<uint64_t>(points);
  A.first_entry = take<uint64_t>(points);
  A.seg = take<Segment>(points);
  if (!A.occupancy || !A.cell_count || !A.first_entry || !A.seg) return false;
  // Many points mark the same slot with the same 1: relaxed atomic
  // stores, read after the loop has joined.
  Parallel_for(0, sep.compact_total, kMarkGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      if (!movable[k]) continue;
      const uint32_t p = A.compact_point[k];
      const uint32_t slot =
          coarse_slot(cell_index(s.X[p], s.coarse), cell_index(s.Y[p], s.coarse), cell_index(s.Z[p], s.coarse));
      std::atomic_ref<uint8_t>(A.occupancy[slot]).store(1, std::memory_order_relaxed);
    }
  });
  s.occupancy = A.occupancy;
  s.seg = A.seg;
  s.cell_count = A.cell_count;
  s.first_entry = A.first_entry;
  s.fill = 0;
  Parallel_for(0, points, kCountGrain, CableWrap_sep_segment_cells_range, &s);
  const uint64_t total = Parallel_exclusive_scan(A.first_entry, points, kScanChunk);
  if (total > kMaxEntries) return false;
  const uint64_t entries = sep.entries = total;
  while (sep.table < entries && sep.table < kTableCap) sep.table *= 2;
  if (sep.table > kMaxTable) return false;
  const uint64_t table = sep.table;
  s.mask = uint32_t(table - 1);
  A.entry_bucket = take<uint32_t>(entries);
  A.entry_point = take<uint32_t>(entries);
  A.bucket_starts = take<uint32_t>(table);
  A.bucket_points = take<uint32_t>(entries);
  if (!A.entry_bucket || !A.entry_point || !A.bucket_starts || !A.bucket_points) return false;
  s.entry_bucket = A.entry_bucket;
  s.entry_point = A.entry_point;
  s.fill = 1;
  Parallel_for(0, points, kCountGrain, CableWrap_sep_segment_cells_range, &s);
  // Stable counting sort of the entries by bucket on the pool: the sorted
  // entry order lands in bucket_points, which then takes the start points
  // in that order through the bucket array, no longer needed.
  if (!CableWrap_grid_sort(A.entry_bucket, entries, uint32_t(table), A.bucket_starts, A.bucket_points)) return false;
  Parallel_for(0, entries, kGatherGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) A.entry_bucket[e] = A.entry_point[A.bucket_points[e]];
  });
  std::swap(A.entry_bucket, A.bucket_points);
  s.bucket_starts = A.bucket_starts;
  s.bucket_points = A.bucket_points;
  Parallel_for(0, points, kCountGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) refresh_segment(&s, p);
  });
  return true;
}

// A later round's hash keeps its cells; only the segment records at the
// last round's moved points are rewritten.
void refresh_moved(Separation& sep) {
  const Arrays& A = sep.A;
  State& s = sep.s;
  // A curve's moved points are listed together in ascending order, and
  // only segments within a curve are hashed: the segment before a point
  // that follows its moved neighbour is that neighbour's own, so each
  // record has one writer.
  Parallel_for(0, sep.moved_last, kRefreshGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t p = A.moved[i];
      if (p > 0 && !(i > 0 && A.moved[i - 1] == p - 1)) refresh_segment(&s, p - 1);
      refresh_segment(&s, p);
    }
  });
}

// Flags the curves with a push and spreads each plane twice along the
// flagged ones; a curve's body touches only its own compact range.
void flag_and_spread(Separation& sep) {
  Arrays& A = sep.A;
  State& s = sep.s;
  const uint8_t* movable = sep.movable;
  const uint32_t* list = sep.list;
  const uint32_t* compact_offset = sep.compact_offset;
  const int32_t* off = sep.off;
  Parallel_for(0, sep.list_count, kCurveGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t l = lo; l < hi; ++l) {
      const uint64_t k0 = compact_offset[l], n = uint64_t(off[list[l] + 1] - off[list[l]]);
      uint8_t f = 0;
      for (uint64_t k = k0; k < k0 + n && !f; ++k)
        f = (s.disp[0][k] != 0.0f || s.disp[1][k] != 0.0f || s.disp[2][k] != 0.0f) ? 1 : 0;
      A.flagged[l] = f;
      if (f) spread_curve(&s, movable, k0, n);
    }
  });
}

// Applies the pushes per chunk of listed curves (each touches only its own
// points and compact range): a push is clamped to the radius if asked,
// dropped inside a ring or near a mesh, else taken and lifted over the
// ground; each chunk counts its moved points and their largest squared
// move.
void apply_pushes(Separation& sep) {
  Arrays& A = sep.A;
  State& s = sep.s;
  const Curves* c = sep.curves;
  const uint32_t* list = sep.list;
  const uint32_t* compact_offset = sep.compact_offset;
  const int32_t* off = sep.off;
  const CableScene* scene = sep.scene;
  const float* up = sep.up;
  const CableWrapRings* rings = sep.rings;
  const bool clamp_radius = sep.clamp_radius, test_rings = sep.test_rings, mesh = sep.mesh, ground = sep.ground;
  auto apply_chunk = [&](uint64_t chunk, uint64_t lo, uint64_t hi) {
    uint64_t count = 0;
    float largest = 0.0f;
    for (uint64_t l = lo; l < hi; ++l) {
      if (!A.flagged[l]) continue;
      const uint64_t k0 = compact_offset[l], n = uint64_t(off[list[l] + 1] - off[list[l]]);
      for (uint64_t k = k0; k < k0 + n; ++k) {
        A.marks[k] = 0;
        float m[3] = {s.disp[0][k], s.disp[1][k], s.disp[2][k]};
        if (m[0] == 0.0f && m[1] == 0.0f && m[2] == 0.0f) continue;
        const uint32_t p = A.compact_point[k];
        const float r = radius_at(&s, p);
        float len2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
        if (clamp_radius && len2 > r * r) {
          const float f = r / std::sqrt(len2);
          for (float& x : m) x *= f;
          len2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
        }
        const float q[3] = {s.X[p] + m[0], s.Y[p] + m[1], s.Z[p] + m[2]};
        bool drop = test_rings && CableWrapRings_contains(rings, c, q);
        if (!drop && mesh) {
          const float reach = kMeshShare * r;
          const ClosestHit hit = Bvh_closest_point(scene->mesh->bvh, q, reach);
          drop = hit.found && hit.distance2 <= reach * reach;
        }
        if (drop) {
          s.disp[0][k] = s.disp[1][k] = s.disp[2][k] = 0.0f;
          continue;
        }
        s.disp[0][k] = m[0];
        s.disp[1][k] = m[1];
        s.disp[2][k] = m[2];
        largest = std::max(largest, len2);
        A.marks[k] = 1;
        ++count;
        s.X[p] = q[0];
        s.Y[p] = q[1];
        s.Z[p] = q[2];
        if (ground) {
          const float lift = r + scene->ground_height - (up[0] * s.X[p] + up[1] * s.Y[p] + up[2] * s.Z[p]);
          if (lift > 0.0f) {
            s.X[p] += lift * up[0];
            s.Y[p] += lift * up[1];
            s.Z[p] += lift * up[2];
          }
        }
      }
    }
    A.chunk_moved[chunk] = count;
    A.chunk_largest[chunk] = largest;
  };
  if (sep.pooled_apply) {
    Parallel_for_chunks(0, sep.list_count, kApplyChunk, apply_chunk);
  } else {
    for (uint64_t ch = 0; ch < sep.apply_chunks; ++ch)
      apply_chunk(ch, ch * kApplyChunk, std::min<uint64_t>(sep.list_count, (ch + 1) * kApplyChunk));
  }
}

// Lists the moved points in list order (the chunks' counts scanned into
// their first slots); returns the largest squared move.
float list_moved(Separation& sep) {
  Arrays& A = sep.A;
  const uint32_t* list = sep.list;
  const uint32_t* compact_offset = sep.compact_offset;
  const int32_t* off = sep.off;
  sep.moved_last = 0;
  float largest2 = 0.0f;
  for (uint64_t ch = 0; ch < sep.apply_chunks; ++ch) {
    const uint64_t n = A.chunk_moved[ch];
    A.chunk_moved[ch] = sep.moved_last;
    sep.moved_last += n;
    largest2 = std::max(largest2, A.chunk_largest[ch]);
  }
  Parallel_for_chunks(0, sep.list_count, kApplyChunk, [&](uint64_t chunk, uint64_t lo, uint64_t hi) {
    uint64_t at = A.chunk_moved[chunk];
    for (uint64_t l = lo; l < hi; ++l) {
      if (!A.flagged[l]) continue;
      const uint64_t k0 = compact_offset[l], n = uint64_t(off[list[l] + 1] - off[list[l]]);
      for (uint64_t k = k0; k < k0 + n; ++k)
        if (A.marks[k]) A.moved[at++] = A.compact_point[k];
    }
  });
  return largest2;
}

// Points near a push that stays become the next round's active ones.
void mark_active(Separation& sep) {
  Arrays& A = sep.A;
  const State& s = sep.s;
  const uint8_t* movable = sep.movable;
  const uint32_t* list = sep.list;
  const uint32_t* compact_offset = sep.compact_offset;
  const int32_t* off = sep.off;
  Parallel_for(0, sep.list_count, kCurveGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t l = lo; l < hi; ++l) {
      const uint64_t k0 = compact_offset[l], n = uint64_t(off[list[l] + 1] - off[list[l]]);
      memset(A.active + k0, 0, n);
      if (!A.flagged[l]) continue;
      for (uint64_t i = 0; i < n; ++i) {
        const uint64_t k = k0 + i;
        if (s.disp[0][k] == 0.0f && s.disp[1][k] == 0.0f && s.disp[2][k] == 0.0f) continue;
        const uint64_t a = i >= uint64_t(kActiveReach) ? i - kActiveReach : 0;
        const uint64_t b = std::min(n - 1, i + kActiveReach);
        for (uint64_t j = a; j <= b; ++j)
          if (movable[k0 + j]) A.active[k0 + j] = 1;
      }
    }
  });
}

}  // namespace

int CableWrap_separate(Curves* curves, const CableWrapCurves* view, const uint32_t* list, uint32_t list_count,
                       const uint8_t* movable, const uint32_t* compact_offset, uint64_t compact_total,
                       const CableScene* scene, const float up[3], uint32_t rounds, const CableWrapRings* rings,
                       bool clamp_radius) {
  if (list_count == 0 || compact_total == 0) return 1;
  const bool stats = Os_env_is_set("BRIM_CABLE_STATS");
  const uint64_t points = view->point_count, ncurves = view->curve_count;
  if (points >= (uint64_t(1) << 32) || compact_total >= (uint64_t(1) << 32)) return 0;
  Separation sep{curves, view, list, list_count, movable, compact_offset, compact_total, scene, up, rings,
                 clamp_radius, points, ncurves, curves->offsets.data};
  if (!take_call_arrays(sep)) return 0;
  if (!CableWrapCurves_parent_map(view, sep.A.parent)) return 0;
  map_points(sep);
  const Movable mv = measure_movable(sep);
  init_state(sep, host_reach(view));
  plan_rounds(sep);
  uint32_t rounds_run = 0;
  double t_hash = 0.0, t_query = 0.0, t_rest = 0.0;
  for (uint32_t round = 0; round < rounds; ++round) {
    const double r0 = Clock_wall_ms();
    if (round == 0) {
      if (mv.count == 0) break;
      if (!build_hash(sep, mv.largest)) return 0;
    } else {
      refresh_moved(sep);
    }
    const double r1 = Clock_wall_ms();
    Parallel_for(0, compact_total, kQueryGrain, CableWrap_sep_point_push_range, &sep.s);
    const double r2 = Clock_wall_ms();
    ++rounds_run;
    flag_and_spread(sep);
    apply_pushes(sep);
    const float largest2 = list_moved(sep);
    mark_active(sep);
    const double r3 = Clock_wall_ms();
    t_hash += r1 - r0;
    t_query += r2 - r1;
    t_rest += r3 - r2;
    if (sep.moved_last == 0 || largest2 < kStopMove2) break;
  }
  if (stats)
    fprintf(stderr,
            "CABLE_WRAP_SEP moved %u rounds %u hash %.2f query %.2f rest %.2f ms; entries %u buckets %u slots %u\n",
            uint32_t(mv.count), rounds_run, t_hash, t_query, t_rest, uint32_t(sep.entries), uint32_t(sep.table),
            uint32_t(compact_total));
  return 1;
}

}  // namespace brim
