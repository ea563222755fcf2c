// Wireframe extraction: slot setup, pairing, the two chain walks and the
// result, with the optional profile line.
#include <atomic>
#include <cmath>
#include <cstdio>

#include "curves/wireframe/wireframe.h"
#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kSetupGrain = 8192;
constexpr uint64_t kPairGrain = 1024;
constexpr uint64_t kEmitGrain = 8192;
// Offsets this small move nothing, so no normals are worked out for them.
constexpr float kMinOffset = 1e-20f;

// The chains found so far: mesh point of every curve point, end of every
// chain in it, and each chain's closed flag.
struct WireChains {
  uint32_t* points;
  uint64_t capacity;
  uint64_t count;
  uint32_t* ends;  // chain count + 1, ends[0] = 0
  uint32_t* closed;
  uint64_t chains;
};

// Follows links from edge `start` leaving point s; keeps the chain when it
// has two points or more. A visited edge has its first point overwritten
// with kVisited, so each step reads one slot; no real edge has that point,
// which would need a mesh of 2^32 points. The chain also stops before a
// point the mesh does not have (a corner past the point count).
constexpr uint32_t kVisited = 0xFFFFFFFFu;
void Walk_chain(WireEdgeSlot* slots, uint64_t edges, uint64_t mesh_points, uint32_t start, uint32_t s,
                WireChains* w) {
  const uint64_t first = w->count;
  if (w->count >= w->capacity) return;
  w->points[w->count++] = s;
  uint32_t closed = 0;
  uint32_t e = start, q = s;
  for (uint64_t steps = 0;; ++steps) {
    if (e >= edges) break;
    const WireEdgeSlot slot = slots[e];
    if (slot.a == kVisited) break;
    slots[e].a = kVisited;
    const uint32_t c = slot.a == q ? slot.b : slot.a;
    if (c == s) {
      closed = 1;
      break;
    }
    if (c >= mesh_points || w->count >= w->capacity) break;
    w->points[w->count++] = c;
    const uint32_t next = c == slot.a ? slot.link_a : slot.link_b;
    if (next == kWireNoLink || next >= edges || slots[next].a == kVisited || steps + 1 > edges) break;
    q = c;
    e = next;
  }
  if (w->count - first < 2) {
    w->count = first;
    return;
  }
  w->closed[w->chains] = closed;
  w->ends[++w->chains] = static_cast<uint32_t>(w->count);
}

// The free end an open chain starts from at edge e, or kWireNoLink.
uint32_t Start_of(const WireEdgeSlot& e) {
  if (e.link_a == kWireNoLink) return e.a;
  if (e.link_b == kWireNoLink) return e.b;
  return kWireNoLink;
}

// Dry walks in flight at once. Links run between edges numbered by hash
// bucket, so nearly every step of a chain is a cache miss; stepping this many
// chains in turn, each step's slot fetched one round ahead, keeps that many
// misses outstanding instead of one.
constexpr uint32_t kWalkLanes = 16;

// The dry walk of every edge in [lo, hi) with a free end: follows its chain
// from that end without marking anything, and gives length[e], the chain's
// point count, and end[e], the edge it ends on, when it ends at another
// free end through links that agree on both sides. length[e] is 0 when
// anything else happens (a stop the serial walk makes for other reasons,
// and the caller then falls back to that walk) and for an edge with no
// usable free end. False when a walk from a usable free end came back 0.
// With `tail` (one worker only: nothing else writes these arrays), a walk
// that ends on a later edge f gives f's answer too, the same one f's own
// walk gives from a plain chain, and f is marked so as not to walk again.
bool Dry_walk_range(const WireEdgeSlot* slots, uint64_t edges, uint64_t mesh_points, uint64_t lo, uint64_t hi,
                    uint32_t* length, uint32_t* end, uint8_t* tail) {
  struct Lane {
    uint32_t head, e, prev, q, s, points;
    uint64_t steps;
  };
  Lane lane[kWalkLanes];
  uint32_t active = 0;
  uint64_t next_edge = lo;
  bool plain = true;
  for (;;) {
    while (active < kWalkLanes && next_edge < hi) {
      const uint64_t e = next_edge++;
      if (tail && tail[e]) continue;
      const uint32_t s = Start_of(slots[e]);
      length[e] = 0;
      if (s == kWireNoLink || s >= mesh_points) continue;
      lane[active++] = Lane{static_cast<uint32_t>(e), static_cast<uint32_t>(e), kWireNoLink, s, s, 1, 0};
    }
    if (!active) break;
    for (uint32_t i = 0; i < active;) {
      Lane& l = lane[i];
      // One step at edge l.e, reached from l.prev through point l.q: its
      // link back to l.prev is tested here, once its slot has arrived.
      const WireEdgeSlot slot = slots[l.e];
      uint32_t result = 0;
      bool done = true;
      if (l.steps <= edges && slot.a != slot.b &&
          (l.prev == kWireNoLink || (slot.a == l.q ? slot.link_a : slot.link_b) == l.prev)) {
        const uint32_t c = slot.a == l.q ? slot.b : slot.a;
        if (c != l.s && c < mesh_points) {
          const uint32_t next = c == slot.a ? slot.link_a : slot.link_b;
          if (next == kWireNoLink) {
            end[l.head] = l.e;
            result = l.points + 1;
            if (tail && l.e > l.head) {
              length[l.e] = result;
              end[l.e] = l.head;
              tail[l.e] = 1;
            }
          } else if (next < edges) {
            __builtin_prefetch(&slots[next]);
            ++l.points;
            ++l.steps;
            l.q = c;
            l.prev = l.e;
            l.e = next;
            done = false;
          }
        }
      }
      if (!done) {
        ++i;
        continue;
      }
      length[l.head] = result;
      if (!result) plain = false;
      l = lane[--active];
    }
  }
  return plain;
}

// Walk_chain from every head edge in [lo, hi) that Dry_walk_range found
// plain (a length, and an end at or past itself), in edge order: chain
// numbers from `chain` and points from `at` on, the same points, ends and
// marks as the serial walk, with the chains stepped in lanes.
void Mark_chains(WireEdgeSlot* slots, const uint32_t* length, const uint32_t* end, uint64_t lo, uint64_t hi,
                 uint64_t at, uint64_t chain, WireChains* w) {
  struct Lane {
    uint32_t e, q;
    uint64_t at;
  };
  Lane lane[kWalkLanes];
  uint32_t active = 0;
  uint64_t next_edge = lo;
  for (;;) {
    while (active < kWalkLanes && next_edge < hi) {
      const uint64_t e = next_edge++;
      if (!length[e] || end[e] < e) continue;
      const uint32_t s = Start_of(slots[e]);
      w->points[at] = s;
      lane[active++] = Lane{static_cast<uint32_t>(e), s, at + 1};
      at += length[e];
      w->closed[chain] = 0;
      w->ends[++chain] = static_cast<uint32_t>(at);
    }
    if (!active) break;
    for (uint32_t i = 0; i < active;) {
      Lane& l = lane[i];
      WireEdgeSlot& slot = slots[l.e];
      const uint32_t a = slot.a;
      slot.a = kVisited;
      const uint32_t c = a == l.q ? slot.b : a;
      w->points[l.at++] = c;
      const uint32_t next = c == a ? slot.link_a : slot.link_b;
      if (next == kWireNoLink) {
        l = lane[--active];
        continue;
      }
      __builtin_prefetch(&slots[next], 1);
      l.q = c;
      l.e = next;
      ++i;
    }
  }
}

// The open chains of pass 1 found in parallel: every free end walks its
// chain dry, the lower end edge of each chain heads it, heads take their
// places in edge order, and each head writes its chain and marks its edges.
// Gives the serial walk's chains exactly; false, with nothing changed,
// when the links are not plain paths, and the serial walk runs instead.
bool Walk_open_parallel(WireEdgeSlot* slots, uint64_t edges, uint64_t mesh_points, WireChains* w) {
  HeapScope scope;
  uint32_t* length = scope.alloc_array<uint32_t>(edges);
  uint32_t* end = scope.alloc_array<uint32_t>(edges);
  const uint64_t chunks = Parallel_chunk_count(edges, kSetupGrain);
  uint64_t* chunk_points = scope.calloc_array<uint64_t>(chunks + 1);
  uint64_t* chunk_heads = scope.calloc_array<uint64_t>(chunks + 1);
  if (!length || !end || !chunk_points || !chunk_heads) return false;
  std::atomic<int> plain{1};
  if (Parallel_is_serial() || Parallel_thread_count() == 1) {
    // One worker: each chain is walked dry once, from its head.
    uint8_t* tail = scope.calloc_array<uint8_t>(edges);
    if (!tail) return false;
    if (!Dry_walk_range(slots, edges, mesh_points, 0, edges, length, end, tail)) return false;
  } else {
    Parallel_for_chunks(0, edges, kSetupGrain, [&](uint64_t, uint64_t lo, uint64_t hi) {
      if (!Dry_walk_range(slots, edges, mesh_points, lo, hi, length, end, nullptr))
        plain.store(0, std::memory_order_relaxed);
    });
  }
  if (!plain.load()) return false;
  Parallel_for_chunks(0, edges, kSetupGrain, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t points = 0, heads = 0;
    for (uint64_t e = lo; e < hi; ++e) {
      if (!length[e]) continue;
      const uint32_t f = end[e];
      if (length[f] != length[e] || end[f] != e) plain.store(0, std::memory_order_relaxed);
      if (f < e) continue;
      points += length[e];
      ++heads;
    }
    chunk_points[c] = points;
    chunk_heads[c] = heads;
  });
  if (!plain.load()) return false;
  uint64_t points = 0, heads = 0;
  for (uint64_t c = 0; c < chunks; ++c) {
    const uint64_t p = chunk_points[c], h = chunk_heads[c];
    chunk_points[c] = points;
    chunk_heads[c] = heads;
    points += p;
    heads += h;
  }
  if (points > w->capacity) return false;
  Parallel_for_chunks(0, edges, kSetupGrain, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    Mark_chains(slots, length, end, lo, hi, chunk_points[c], chunk_heads[c], w);
  });
  w->count = points;
  w->chains = heads;
  return true;
}

// Fills out from the chains; 0 when the result cannot be sized.
int Emit_curves(Geometry* g, float offset, const WireChains& w, Curves* out) {
  const uint64_t n = w.count;
  if (n > kCurvesMaxPoints) return 0;
  VectorArray computed;
  VectorArray_init(&computed);
  const VectorArray* normals = nullptr;
  const uint64_t points = Geometry_point_count(g);
  if (std::fabs(offset) > kMinOffset) {
    if (g->has_normals && VectorArray_length(&g->normals) == points) {
      normals = &g->normals;
    } else {
      computed = MeshOps_vertex_normals(g);
      if (VectorArray_length(&computed) == points) normals = &computed;
    }
  }
  int ok = VectorArray_resize(&out->positions, n) && PodArray_resize(AsPod(&out->offsets), w.chains + 1) &&
           PodArray_resize(AsPod(&out->closed), w.chains);
  if (ok) {
    for (uint64_t i = 0; i <= w.chains; ++i) out->offsets.data[i] = static_cast<int32_t>(w.ends[i]);
    for (uint64_t i = 0; i < w.chains; ++i) out->closed.data[i] = static_cast<int32_t>(w.closed[i]);
    const float *X = g->positions.x.data, *Y = g->positions.y.data, *Z = g->positions.z.data;
    float *ox = out->positions.x.data, *oy = out->positions.y.data, *oz = out->positions.z.data;
    Parallel_for_from(kWireframeParallelEdges, 0, n, kEmitGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const uint32_t p = w.points[i];
        float x = X[p], y = Y[p], z = Z[p];
        if (normals) {
          x += offset * normals->x.data[p];
          y += offset * normals->y.data[p];
          z += offset * normals->z.data[p];
        }
        ox[i] = x;
        oy[i] = y;
        oz[i] = z;
      }
    });
    if (points <= 0xFFFFFFFFull) {
      ok = PodArray_resize(AsPod(&out->point_ids), n);
      if (ok) {
        for (uint64_t i = 0; i < n; ++i) out->point_ids.data[i] = static_cast<int32_t>(w.points[i]);
        out->next_point_id = static_cast<uint32_t>(points);
      }
    } else {
      PodArray_free(AsPod(&out->point_ids));
      out->next_point_id = 0;
    }
  }
  VectorArray_free(&computed);
  return ok;
}

}  // namespace

namespace {

// The profile line of a call that gave curves.
void Print_profile(ProfileLaps* laps, uint64_t edges, uint64_t curve_points, uint64_t chains) {
  ProfileLaps_mark(laps);
  char head[160];
  std::snprintf(head, sizeof head, "WIREFRAME_PROFILE extract edges=%zu points=%zu segs=%u", static_cast<size_t>(edges),
                static_cast<size_t>(curve_points), static_cast<unsigned>(chains));
  static const char* const kStages[] = {"adjacency", "setup", "pair", "walk", "emit"};
  ProfileLaps_print(laps, head, kStages);
}

void Edge_walk(Geometry* g, const EdgeTopology* t, float offset, Curves* out, uint64_t parallel_walk_from,
               ProfileLaps* laps);

// Clears out and returns the mesh's edge topology, or null when there is
// nothing to walk; the profile's first lap ends here.
const EdgeTopology* Wireframe_begin(Geometry* g, Curves* out, int profile, ProfileLaps* laps) {
  if (!out) return nullptr;
  Curves_clear(out);
  if (!g) return nullptr;
  if (profile) ProfileLaps_start(laps);
  if (Geometry_face_count(g) == 0 || Geometry_point_count(g) == 0) return nullptr;
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || t->edge_count == 0 || t->edges.count < uint64_t{2} * t->edge_count) return nullptr;
  if (profile) ProfileLaps_mark(laps);
  return t;
}

}  // namespace

void Curves_create_wireframe(Geometry* g, float offset, Curves* out) {
  const int profile = Wireframe_profile_enabled();
  ProfileLaps laps{};
  const EdgeTopology* t = Wireframe_begin(g, out, profile, &laps);
  if (!t) return;
  const ProfileLaps entry = laps;
  if (profile) ProfileLaps_mark(&laps);  // no slots to set up
  // On one worker the edge walk measured as fast or faster; on the pool the
  // point-ordered one, whose passes all split by points, is ahead.
  const bool pooled = !Parallel_is_serial() && Parallel_thread_count() > 1;
  if (pooled && Wireframe_by_points(g, t, offset, out, profile ? &laps : nullptr)) {
    if (Curves_curve_count(out) == 0) return;
    Curves_free_caches(out);
    if (profile) Print_profile(&laps, t->edge_count, Curves_point_count(out), Curves_curve_count(out));
    return;
  }
  Curves_clear(out);
  laps = entry;
  Edge_walk(g, t, offset, out, kWireframeParallelEdges, profile ? &laps : nullptr);
}

void Curves_create_wireframe_with(Geometry* g, float offset, Curves* out, uint64_t parallel_walk_from) {
  const int profile = Wireframe_profile_enabled();
  ProfileLaps laps{};
  const EdgeTopology* t = Wireframe_begin(g, out, profile, &laps);
  if (!t) return;
  Edge_walk(g, t, offset, out, parallel_walk_from, profile ? &laps : nullptr);
}

namespace {

void Edge_walk(Geometry* g, const EdgeTopology* t, float offset, Curves* out, uint64_t parallel_walk_from,
               ProfileLaps* laps) {
  const uint64_t mesh_points = Geometry_point_count(g);
  const int profile = laps != nullptr;
  const uint64_t edges = t->edge_count;
  HeapScope scope;
  WireEdgeSlot* slots = scope.alloc_array<WireEdgeSlot>(edges);
  WireChains w{};
  w.capacity = 2 * edges;
  w.points = scope.alloc_array<uint32_t>(w.capacity);
  w.ends = scope.alloc_array<uint32_t>(edges + 1);
  w.closed = scope.alloc_array<uint32_t>(edges);
  if (!slots || !w.points || !w.ends || !w.closed) return;
  w.ends[0] = 0;

  const uint32_t* pairs = reinterpret_cast<const uint32_t*>(t->edges.data);
  Parallel_for_from(kWireframeParallelEdges, 0, edges, kSetupGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) slots[e] = WireEdgeSlot{pairs[2 * e], pairs[2 * e + 1], kWireNoLink, kWireNoLink};
  });
  if (profile) ProfileLaps_mark(laps);

  const uint64_t pair_points = mesh_points < t->point_count ? mesh_points : t->point_count;
  Parallel_for_from(kWireframeParallelPoints, 0, pair_points, kPairGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    Wireframe_pair_range(t, g, lo, hi, slots);
  });
  if (profile) ProfileLaps_mark(laps);

  // Open chains from their free ends first, then whatever is left: loops.
  const bool open_done = edges >= parallel_walk_from && Walk_open_parallel(slots, edges, mesh_points, &w);
  for (uint64_t i = 0; i < edges && !open_done; ++i) {
    const WireEdgeSlot& s = slots[i];
    if (s.a == kVisited) continue;
    uint32_t start;
    if (s.link_a == kWireNoLink) start = s.a;
    else if (s.link_b == kWireNoLink) start = s.b;
    else continue;
    if (start >= mesh_points) continue;
    Walk_chain(slots, edges, mesh_points, static_cast<uint32_t>(i), start, &w);
  }
  for (uint64_t i = 0; i < edges; ++i) {
    if (slots[i].a >= mesh_points) continue;  // visited ones included
    Walk_chain(slots, edges, mesh_points, static_cast<uint32_t>(i), slots[i].a, &w);
  }
  if (profile) ProfileLaps_mark(laps);

  if (w.chains == 0 || w.count < 2) return;
  if (!Emit_curves(g, offset, w, out)) {
    Curves_clear(out);
    return;
  }
  Curves_free_caches(out);
  const uint64_t curve_points = w.count;
  const uint64_t chains = w.chains;
  scope.free(slots);
  scope.free(w.points);
  scope.free(w.ends);
  scope.free(w.closed);
  if (profile) Print_profile(laps, edges, curve_points, chains);
}

}  // namespace

}  // namespace brim
