// Wireframe extraction in point order: the chains are followed through one
// entry per point and edge, laid out point by point, instead of through
// edge records numbered by hash bucket, so the steps of a chain read
// memory near the points it passes.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "curves/wireframe/wireframe.h"
#include "geometry/normals/normals.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kPointGrain = 4096;
constexpr uint64_t kRunGrain = 16;
constexpr uint64_t kPositionGrain = 16384;
// Chains stepped in turn, so that many steps wait on memory at once.
constexpr uint32_t kLanes = 16;
constexpr float kMinOffset = 1e-20f;

// Entry marks: the walk left by this entry.
constexpr uint8_t kPassed = 1;

// One chain to write: walked from entry `from` at point `start`, `points`
// points; walk step j goes to output place (j - shift) mod points, or
// (shift - j) mod points when reversed. `key` orders the chains (the head
// edge of an open chain, the lowest edge of a loop); `head` is the point
// the chain starts from, which it must pass only once.
struct WireRun {
  uint32_t from, start, points, shift, key, head;
  uint64_t base;
  uint8_t reverse, closed;
};

struct PointView {
  const uint32_t* off;
  const uint32_t* list;
  const uint32_t* pairs;
  uint64_t entries;
};

// The link through each entry's far end: the entry there with the same
// edge, and that one's mate, or the end mark. Each edge is met from its
// lower point, which sets both its entries.
bool Link_range(const PointView& v, const uint8_t* mate, uint64_t lo, uint64_t hi, WireStep* steps) {
  for (uint64_t p = lo; p < hi; ++p) {
    const uint32_t base = v.off[p];
    for (uint32_t u = base; u < v.off[p + 1]; ++u) {
      const uint32_t o = steps[u].point, e = v.list[u];
      if (o < p) continue;
      const uint32_t first = v.off[o], end = v.off[o + 1];
      uint32_t at = end;
      if (end - first == 4) {
        // Compared at once: where the edge sits among four is a coin toss
        // for a branch.
        const uint32_t hit = Wireframe_match4(v.list + first, e);
        if (hit) at = first + static_cast<uint32_t>(std::countr_zero(hit));
      } else {
        for (uint32_t i = first; i < end; ++i)
          if (v.list[i] == e) {
            at = i;
            break;
          }
      }
      if (at == end || steps[at].point != p) return false;
      steps[u].next = mate[at] == kWireNoMate ? (at | kWireEnd) : first + mate[at];
      steps[at].next = mate[u] == kWireNoMate ? (u | kWireEnd) : base + mate[u];
    }
  }
  return true;
}

inline void Mark(uint8_t* marks, uint32_t u) { __atomic_store_n(&marks[u], kPassed, __ATOMIC_RELAXED); }

// Every chain from the free ends in the entries of points [lo, hi), walked
// dry in lanes and kept from its lower end entry, its run going to
// runs[slot of that entry]; every other slot gets points = 0. Marks every
// entry it leaves by, and the far end of a kept walk, which then is not
// walked again (a chain whose far end comes up while it is still being
// walked is walked from there too, and not kept). False when a walk runs
// on past the entry count (no plain chain).
bool Open_range(const PointView& v, const WireStep* steps, const uint8_t* mate, uint64_t lo, uint64_t hi,
                uint8_t* marks, WireRun* runs, uint64_t slot) {
  struct Lane {
    uint32_t from, start, u, points;
    uint64_t slot;
  };
  Lane lane[kLanes];
  uint32_t active = 0;
  uint64_t p = lo;
  uint32_t u = lo < hi ? v.off[lo] : 0;
  for (;;) {
    while (active < kLanes && p < hi) {
      if (u >= v.off[p + 1]) {
        ++p;
        continue;
      }
      // A free end that a kept walk has already ended at needs no walk.
      if (mate[u] == kWireNoMate) {
        if (__atomic_load_n(&marks[u], __ATOMIC_RELAXED)) {
          runs[slot++].points = 0;
        } else {
          lane[active++] = Lane{u, static_cast<uint32_t>(p), u, 1, slot++};
          __builtin_prefetch(&steps[u]);
        }
      }
      ++u;
    }
    if (!active) return true;
    for (uint32_t i = 0; i < active;) {
      Lane& l = lane[i];
      const WireStep r = steps[l.u];
      Mark(marks, l.u);
      ++l.points;
      if (!(r.next & kWireEnd)) {
        if (l.points > v.entries) return false;
        l.u = r.next;
        __builtin_prefetch(&steps[l.u]);
        ++i;
        continue;
      }
      const uint32_t end = r.next & ~kWireEnd;
      WireRun& run = runs[l.slot];
      run.points = 0;
      if (l.from < end) {
        Mark(marks, end);
        const uint32_t e0 = v.list[l.from], e1 = v.list[end];
        // The edge walk starts from the lower end edge's free end, from its
        // first point when it is the only edge.
        const bool reverse = e1 < e0 || (e0 == e1 && v.pairs[2 * uint64_t{e0}] != l.start);
        run = WireRun{l.from, l.start, l.points, reverse ? l.points - 1 : 0, std::min(e0, e1),
                      reverse ? r.point : l.start, 0, uint8_t{reverse}, 0};
      }
      l = lane[--active];
    }
  }
}

// Steps the loop from entry `from` at point `start` once, marking it, and
// describes it: lowest edge, where it lies and which way the edge walk
// takes it. False when it is not a plain loop.
bool Loop_run(const PointView& v, const WireStep* steps, uint32_t from, uint32_t start, uint8_t* marks, WireRun* run) {
  uint32_t u = from, at = start, lowest = v.list[from], low_at = start, low_to = steps[from].point;
  uint32_t j = 0, low_j = 0;
  for (;;) {
    if (marks[u]) return false;
    marks[u] = kPassed;
    const WireStep r = steps[u];
    const uint32_t e = v.list[u];
    if (e < lowest) lowest = e, low_j = j, low_at = at, low_to = r.point;
    ++j;
    if ((r.next & kWireEnd) || j > v.entries) return false;
    at = r.point;
    u = r.next;
    if (u == from) break;
  }
  const uint32_t a = v.pairs[2 * uint64_t{lowest}];
  WireRun w{from, start, j, low_j, lowest, low_at, 0, 0, 1};
  if (a != low_at) {
    if (a != low_to) return false;
    w.reverse = 1;
    w.shift = low_j + 1 == j ? 0 : low_j + 1;
    w.head = low_to;
  }
  *run = w;
  return true;
}

struct WireOut {
  const float *x, *y, *z;
  const VectorArray* normals;
  float offset;
  float *ox, *oy, *oz;
  int32_t* ids;
};

// Positions of the curve points [lo, hi) from their ids, the mesh points
// fetched ahead (along a chain across a grid they lie a row apart).
void Put_positions(const WireOut& o, uint64_t lo, uint64_t hi) {
  constexpr uint64_t kAhead = 16;
  for (uint64_t i = lo; i < hi; ++i) {
    if (i + kAhead < hi) {
      const uint32_t q = static_cast<uint32_t>(o.ids[i + kAhead]);
      __builtin_prefetch(&o.x[q]);
      __builtin_prefetch(&o.y[q]);
      __builtin_prefetch(&o.z[q]);
    }
    const uint32_t p = static_cast<uint32_t>(o.ids[i]);
    float x = o.x[p], y = o.y[p], z = o.z[p];
    if (o.normals) {
      x += o.offset * o.normals->x.data[p];
      y += o.offset * o.normals->y.data[p];
      z += o.offset * o.normals->z.data[p];
    }
    o.ox[i] = x;
    o.oy[i] = y;
    o.oz[i] = z;
  }
}

// Writes the ids of the runs [lo, hi) in lanes; false when one passes its head point
// more than once (the edge walk would have closed it there).
bool Write_runs(const WireStep* steps, const WireRun* runs, const uint32_t* order, uint64_t lo, uint64_t hi,
                const WireOut& o) {
  // Each lane steps its output place by +1 or -1, wrapping round a loop;
  // no per-step choice of direction, which differs from lane to lane.
  struct Lane {
    int32_t* ids;
    int64_t at, delta, points;
    uint32_t u, left, head, heads;
  };
  Lane lane[kLanes];
  uint32_t active = 0;
  uint64_t next = lo;
  bool plain = true;
  for (;;) {
    while (active < kLanes && next < hi) {
      const WireRun& r = runs[order[next++]];
      const int64_t m = r.points;
      const int64_t at = r.reverse ? r.shift : (r.shift == 0 ? 0 : m - r.shift);
      int32_t* ids = o.ids + r.base;
      ids[at] = static_cast<int32_t>(r.start);
      lane[active++] = Lane{ids, at, r.reverse ? -1 : 1, m, r.from, r.points - 1, r.head, r.start == r.head};
      __builtin_prefetch(&steps[r.from]);
    }
    if (!active) return plain;
    for (uint32_t i = 0; i < active;) {
      Lane& l = lane[i];
      const WireStep s = steps[l.u];
      l.at += l.delta;
      if (l.at == l.points) l.at = 0;
      else if (l.at < 0) l.at = l.points - 1;
      l.ids[l.at] = static_cast<int32_t>(s.point);
      l.heads += s.point == l.head;
      l.u = s.next;
      if (--l.left) {
        __builtin_prefetch(&steps[l.u]);
        ++i;
        continue;
      }
      if (l.heads != 1) plain = false;
      l = lane[--active];
    }
  }
}

}  // namespace

bool Wireframe_by_points(Geometry* g, const EdgeTopology* t, float offset, Curves* out, ProfileLaps* laps) {
  const uint64_t points = Geometry_point_count(g);
  const uint64_t edges = t->edge_count;
  if (points != t->point_count || edges == 0 || 2 * edges >= kWireEnd) return false;
  PointView v;
  v.off = reinterpret_cast<const uint32_t*>(t->point_edge_offsets.data);
  v.list = reinterpret_cast<const uint32_t*>(t->point_edges.data);
  v.pairs = reinterpret_cast<const uint32_t*>(t->edges.data);
  v.entries = 2 * edges;
  if (!v.off || !v.list || !v.pairs || t->point_edge_offsets.count < points + 1 || v.off[0] != 0 ||
      v.off[points] != v.entries || t->point_edges.count < v.entries)
    return false;

  HeapScope scope;
  WireStep* steps = scope.alloc_array<WireStep>(v.entries);
  uint8_t* mate = scope.alloc_array<uint8_t>(v.entries);
  uint8_t* marks = scope.calloc_array<uint8_t>(v.entries);
  if (!steps || !mate || !marks) return false;

  std::atomic<int> plain{1};
  Parallel_for_from(kWireframeParallelPoints, 0, points, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    if (!Wireframe_mate_range(t, g, lo, hi, steps, mate)) plain.store(0, std::memory_order_relaxed);
  });
  if (!plain.load()) return false;
  Parallel_for_from(kWireframeParallelPoints, 0, points, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    if (!Link_range(v, mate, lo, hi, steps)) plain.store(0, std::memory_order_relaxed);
  });
  if (!plain.load()) return false;
  if (laps) ProfileLaps_mark(laps);

  // Open chains: a slot per free end, counted per chunk of points.
  const uint64_t chunks = Parallel_chunk_count(points, kPointGrain);
  uint64_t* chunk_slots = scope.calloc_array<uint64_t>(chunks + 1);
  if (!chunk_slots) return false;
  Parallel_for_chunks(0, points, kPointGrain, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t n = 0;
    for (uint64_t u = v.off[lo]; u < v.off[hi]; ++u) n += mate[u] == kWireNoMate;
    chunk_slots[c] = n;
  });
  uint64_t free_ends = 0;
  for (uint64_t c = 0; c < chunks; ++c) {
    const uint64_t n = chunk_slots[c];
    chunk_slots[c] = free_ends;
    free_ends += n;
  }
  // Runs: the open ones by slot, then the loops (at most one per edge left).
  WireRun* runs = scope.alloc_array<WireRun>(free_ends + edges + 1);
  if (!runs) return false;
  Parallel_for_chunks(0, points, kPointGrain, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    if (!Open_range(v, steps, mate, lo, hi, marks, runs, chunk_slots[c])) plain.store(0, std::memory_order_relaxed);
  });
  if (!plain.load()) return false;
  uint64_t count = 0, total = 0;
  for (uint64_t i = 0; i < free_ends; ++i)
    if (runs[i].points) {
      total += runs[i].points;
      runs[count++] = runs[i];
    }
  const uint64_t open = count;
  // Loops: every entry not yet left by, unless its mate was (the chain went
  // through it the other way). The entries that qualify before any loop is
  // walked are gathered on the pool; walking them in order, each asked again,
  // is the plain scan, since marks only grow.
  uint64_t covered = 0;
  for (uint64_t i = 0; i < open; ++i) covered += runs[i].points - 1;
  if (covered < edges) {
    auto qualifies = [&](uint64_t q, uint32_t u) {
      return !marks[u] && (mate[u] == kWireNoMate || !marks[v.off[q] + mate[u]]);
    };
    Parallel_for_chunks(0, points, kPointGrain, [&](uint64_t c, uint64_t lo, uint64_t hi) {
      uint64_t n = 0;
      for (uint64_t q = lo; q < hi; ++q)
        for (uint32_t u = v.off[q]; u < v.off[q + 1]; ++u) n += qualifies(q, u);
      chunk_slots[c] = n;
    });
    uint64_t candidates = 0;
    for (uint64_t c = 0; c < chunks; ++c) {
      const uint64_t n = chunk_slots[c];
      chunk_slots[c] = candidates;
      candidates += n;
    }
    uint32_t* starts = scope.alloc_array<uint32_t>(2 * candidates + 1);
    if (!starts) return false;
    Parallel_for_chunks(0, points, kPointGrain, [&](uint64_t c, uint64_t lo, uint64_t hi) {
      uint64_t at = chunk_slots[c];
      for (uint64_t q = lo; q < hi; ++q)
        for (uint32_t u = v.off[q]; u < v.off[q + 1]; ++u)
          if (qualifies(q, u)) {
            starts[2 * at] = u;
            starts[2 * at++ + 1] = static_cast<uint32_t>(q);
          }
    });
    for (uint64_t i = 0; i < candidates; ++i) {
      const uint32_t u = starts[2 * i], q = starts[2 * i + 1];
      if (marks[u]) continue;
      if (mate[u] == kWireNoMate) return false;
      if (marks[v.off[q] + mate[u]]) continue;
      if (!Loop_run(v, steps, u, q, marks, &runs[count])) return false;
      total += runs[count++].points;
    }
  }
  if (laps) ProfileLaps_mark(laps);
  if (count == 0 || total < 2) {
    Curves_clear(out);
    return true;
  }
  if (total > kCurvesMaxPoints) return false;

  // Open chains by head edge, then loops by lowest edge.
  uint64_t* keys = scope.alloc_array<uint64_t>(count);
  uint32_t* order = scope.alloc_array<uint32_t>(count);
  if (!keys || !order) return false;
  for (uint64_t i = 0; i < count; ++i) keys[i] = uint64_t{runs[i].key} << 32 | i;
  std::sort(keys, keys + open);
  std::sort(keys + open, keys + count);
  for (uint64_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(keys[i]);
  scope.free(keys);

  VectorArray computed;
  VectorArray_init(&computed);
  WireOut o{};
  if (std::fabs(offset) > kMinOffset) {
    if (g->has_normals && VectorArray_length(&g->normals) == points) {
      o.normals = &g->normals;
    } else {
      computed = MeshOps_vertex_normals(g);
      if (VectorArray_length(&computed) == points) o.normals = &computed;
    }
  }
  int ok = VectorArray_resize(&out->positions, total) && PodArray_resize(AsPod(&out->offsets), count + 1) &&
           PodArray_resize(AsPod(&out->closed), count) && PodArray_resize(AsPod(&out->point_ids), total);
  if (ok) {
    uint64_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
      WireRun& r = runs[order[i]];
      out->offsets.data[i] = static_cast<int32_t>(at);
      out->closed.data[i] = r.closed;
      r.base = at;
      at += r.points;
    }
    out->offsets.data[count] = static_cast<int32_t>(at);
    out->next_point_id = static_cast<uint32_t>(points);
    o.x = g->positions.x.data;
    o.y = g->positions.y.data;
    o.z = g->positions.z.data;
    o.offset = offset;
    o.ox = out->positions.x.data;
    o.oy = out->positions.y.data;
    o.oz = out->positions.z.data;
    o.ids = out->point_ids.data;
    Parallel_for_from(total < kWireframeParallelEdges ? count + 1 : 0, 0, count, kRunGrain,
                      [&](uint32_t, uint64_t lo, uint64_t hi) {
                        if (!Write_runs(steps, runs, order, lo, hi, o)) plain.store(0, std::memory_order_relaxed);
                      });
    if (plain.load())
      Parallel_for_from(kWireframeParallelEdges, 0, total, kPositionGrain,
                        [&](uint32_t, uint64_t lo, uint64_t hi) { Put_positions(o, lo, hi); });
  }
  VectorArray_free(&computed);
  if (!ok) {
    Curves_clear(out);
    return true;  // out of memory: the empty set, as the edge walk gives
  }
  return plain.load() != 0;
}

}  // namespace brim
