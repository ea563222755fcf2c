// Thin parts: a hierarchy over the live triangles and a short probe along
// each triangle's normal; a triangle that meets an opposite-facing one
// close by flags its vertices thin. The hierarchy stays, with an 8-wide
// copy, only when something was flagged, for the self-intersection test.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_thin_parts.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/union_find/union_find.h"
#include "spatial/bvh/bvh.h"

namespace brim {

namespace {

// Finds places where two surfaces with opposing normals lie within a hundredth of the mesh
// diagonal, and flags the vertices there. Decimate_detect_thin_parts builds a tree over the live
// triangles, copies it into a layout that does not depend on build timing, and stores it in
// s->thin_bvh, where ThinParts_probe expects it. Without region ids a hit spreads to whole
// connected components, found serially; otherwise hits stay with the triangles involved and the
// probes run on worker threads. When nothing is flagged the tree is dropped; otherwise it is kept
// and, unless its root is a leaf, gains the wide form.
constexpr double kReachFraction = 0.01;
constexpr double kEpsilonFraction = 1e-6;
// Relative padding for box bounds stored as float. Rounding to the nearest float moves a normal
// value by at most about 6e-8 of itself, so 2e-7 covers it.
constexpr double kBoundSlack = 2e-7;
// The normals must be more than about 104.5 degrees apart, so walls that merely lean away from
// each other do not count as a thin part.
constexpr double kFacingCos = -0.25;
// Surfaces closer than this to the centroid are treated as touching it and give no hit.
constexpr double kMinDistanceFraction = 1e-10;
constexpr double kBaryFloor = -1e-8;
constexpr double kBaryCeiling = 1.00000001;
constexpr double kTinyDirection = 1e-300;
constexpr uint32_t kLeafSize = 4;
constexpr uint32_t kCancelPoll = 1024;
constexpr uint64_t kProbeGrain = 256;
constexpr uint32_t kLeafBit = kThinWideLeaf;
constexpr uint32_t kRangeBit = kThinWideRange;
constexpr uint32_t kWideLanes = 8;
// A wide node starts with two children and each split adds one, so six splits fill the eight
// lanes.
constexpr uint32_t kWideSplits = 6;
// A packed leaf range keeps its first slot in the low 27 bits and its count in the three bits
// above, below the two flag bits. Hence the limits of 2^27 for the slot and 7 for the count.
constexpr uint32_t kRangeFirstLimit = 1u << 27;
constexpr uint32_t kRangeCountLimit = 7;

// The cancel pointer is optional; without one the work runs to its end.
bool Cancelled(const DecimateState* s) { return s->cancel && *s->cancel; }

struct ProbeCounters {
  uint64_t probes, nodes, leaf_tris;
};

// One probe's segment and its constants.
struct Probe {
  // The segment is start + t * dir for t from 0 to 1, with the centroid c at t = 0.5; lo and hi
  // are its bounding box.
  double c[3], n[3], start[3], dir[3];
  double lo[3], hi[3];
  double reach, epsilon, min_distance;
};

// The segment reaches equally far to both sides of the triangle, so it finds the far side of a
// thin wall as well as the opposite side of a narrow gap. With a diagonal of 100 the reach is 1
// and the segment is 2 long.
void Probe_setup(const DecimateState* s, uint32_t t, double reach, double epsilon, Probe* p) {
  const DecimateTriangle& tr = s->triangles[t];
  const double* a = s->vertices[tr.v[0]].position;
  const double* b = s->vertices[tr.v[1]].position;
  const double* c = s->vertices[tr.v[2]].position;
  double len = 0.0;
  for (int k = 0; k < 3; ++k) {
    p->c[k] = (a[k] + b[k] + c[k]) / 3.0;
    len += double{tr.area_vector[k]} * tr.area_vector[k];
  }
  len = std::sqrt(len);
  // A zero area vector gives a zero normal. The segment then shrinks to a point and Probe_hits
  // turns down every candidate, since 0 is not below its facing limit.
  for (int k = 0; k < 3; ++k) p->n[k] = len > 0.0 ? tr.area_vector[k] / len : 0.0;
  for (int k = 0; k < 3; ++k) {
    p->start[k] = p->c[k] - reach * p->n[k];
    p->dir[k] = 2.0 * reach * p->n[k];
    const double e = p->start[k] + p->dir[k];
    p->lo[k] = std::min(p->start[k], e);
    p->hi[k] = std::max(p->start[k], e);
  }
  p->reach = reach;
  p->epsilon = epsilon;
  p->min_distance = kMinDistanceFraction * s->diagonal;
}

// Clips the segment against the three pairs of box planes and keeps the parameter range t0 to t1
// that is inside all of them. For a segment from z = -1 with dir 2 and a box from z = 0.5 to 0.6,
// the range is 0.75 to 0.8, ignoring the padding. An inverted empty box fails the overlap test.
bool Probe_enters(const Probe& p, const float* b) {
  double t0 = 0.0, t1 = 1.0;
  for (int k = 0; k < 3; ++k) {
    const double lo = b[k] - (p.epsilon + kBoundSlack * std::fabs(double{b[k]}));
    const double hi = b[k + 3] + (p.epsilon + kBoundSlack * std::fabs(double{b[k + 3]}));
    // Rounding the bounds to float may pull them inward, so the overlap
    // uses the widened box as well.
    if (p.hi[k] < lo || p.lo[k] > hi) return false;
    // A segment parallel to these planes cannot be divided by its direction; it is either between
    // them along its whole length or outside.
    if (std::fabs(p.dir[k]) < kTinyDirection) {
      if (p.start[k] < lo || p.start[k] > hi) return false;
      continue;
    }
    double a = (lo - p.start[k]) / p.dir[k], z = (hi - p.start[k]) / p.dir[k];
    // With a negative direction the upper plane is met first.
    if (a > z) std::swap(a, z);
    if (a > t0) t0 = a;
    if (z < t1) t1 = z;
    if (t0 > t1) return false;
  }
  return true;
}

// Triangles that meet at a corner are close by nature; without this test a sharp fold would count
// as thin. The comparison is by vertex index, not by position.
bool Shares_vertex(const uint32_t* a, const uint32_t* b) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (a[i] == b[j]) return true;
  return false;
}

// Whether the probe of t meets u within reach from the front side of u.
bool Probe_hits(const DecimateState* s, const Probe& p, uint32_t u) {
  const DecimateTriangle& tu = s->triangles[u];
  const double* p0 = s->vertices[tu.v[0]].position;
  const double* p1 = s->vertices[tu.v[1]].position;
  const double* p2 = s->vertices[tu.v[2]].position;
  const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  const double N[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const double nn = N[0] * N[0] + N[1] * N[1] + N[2] * N[2];
  const double dn = p.n[0] * N[0] + p.n[1] * N[1] + p.n[2] * N[2];
  // Written with a negation so that NaN is rejected too. Passing it means dn is strictly below
  // zero and u has a non-zero area, so the divisions by dn and nn below are defined.
  if (!(dn < kFacingCos * std::sqrt(nn))) return false;
  const double w[3] = {p.c[0] - p0[0], p.c[1] - p0[1], p.c[2] - p0[2]};
  // Signed distance from the centroid to the plane of u along the probe's normal. For a plate 0.5
  // thick, probed from its top face with normal (0, 0, 1), the bottom face gives -0.5; a wall
  // across a gap gives a positive value. Both signs count, as the limits use the absolute value.
  const double sdist = -(w[0] * N[0] + w[1] * N[1] + w[2] * N[2]) / dn;
  if (!(std::fabs(sdist) <= p.reach) || !(std::fabs(sdist) >= p.min_distance)) return false;
  // The point where the normal line meets the plane, relative to p0. It equals beta * e1 + gamma *
  // e2, and the two cross products below recover these weights.
  const double x[3] = {w[0] + sdist * p.n[0], w[1] + sdist * p.n[1], w[2] + sdist * p.n[2]};
  // (x x e2) . N and (e1 x x) . N over |N|^2.
  const double xe2[3] = {x[1] * e2[2] - x[2] * e2[1], x[2] * e2[0] - x[0] * e2[2], x[0] * e2[1] - x[1] * e2[0]};
  const double e1x[3] = {e1[1] * x[2] - e1[2] * x[1], e1[2] * x[0] - e1[0] * x[2], e1[0] * x[1] - e1[1] * x[0]};
  const double beta = (xe2[0] * N[0] + xe2[1] * N[1] + xe2[2] * N[2]) / nn;
  const double gamma = (e1x[0] * N[0] + e1x[1] * N[1] + e1x[2] * N[2]) / nn;
  // The small tolerances let a probe that lands exactly on an edge shared by two triangles hit at
  // least one of them despite rounding.
  return beta >= kBaryFloor && gamma >= kBaryFloor && beta + gamma <= kBaryCeiling;
}

// Walks the tree for triangle t's probe; visit(u) is called for every
// candidate and returns true to end the probe. False when the stack of
// `cap` entries would overflow.
template <class Visit>
bool Probe_walk(const DecimateState* s, const ThinBvh* h, const Probe& p, uint32_t t, uint32_t* stack, uint64_t cap,
                ProbeCounters* counts, Visit&& visit) {
  // A true result says the walk was not cut short by the stack, not that something was hit; hits
  // are reported through visit.
  const uint32_t* tv = s->triangles[t].v;
  uint64_t top = 0;
  stack[top++] = 0;
  while (top) {
    const ThinBvhNode& node = h->nodes[stack[--top]];
    if (!Probe_enters(p, node.bounds)) continue;
    ++counts->nodes;
    if (node.first >= 0) {
      // Popping one node and pushing two grows the stack by one per level, so the depth of the
      // tree plus one entry is enough.
      if (top + 2 > cap) return false;
      stack[top++] = node.second;
      stack[top++] = static_cast<uint32_t>(node.first);
      continue;
    }
    const uint32_t first = static_cast<uint32_t>(node.first) & ~kLeafBit;
    for (uint32_t i = 0; i < node.second; ++i) {
      const uint32_t u = static_cast<uint32_t>(h->order.data[first + i]);
      if (u == t || !s->triangles[u].alive || Shares_vertex(tv, s->triangles[u].v)) continue;
      ++counts->leaf_tris;
      if (visit(u)) return true;
    }
  }
  return true;
}

uint32_t Find(uint32_t* parent, uint32_t x) { return UnionFind_root(parent, x); }

void Unite(uint32_t* parent, uint32_t a, uint32_t b) { UnionFind_join(parent, a, b); }

// Returns 1 just for a vertex that was not flagged before, so summing the results counts a vertex
// once however many probes hit it.
uint64_t Flag_thin(DecimateState* s, uint32_t v) {
  if (s->vertices[v].flags & kDecimateThin) return 0;
  s->vertices[v].flags |= kDecimateThin;
  return 1;
}

void Empty_box(float* b) {
  b[0] = b[1] = b[2] = FLT_MAX;
  b[3] = b[4] = b[5] = -FLT_MAX;
}

}  // namespace

// Flattens up to three or more binary levels into one node of eight lanes. The index is taken
// before the recursion, so the root gets 0 and a parent precedes its children. The caller must
// pass an inner node and have allocated wide_nodes and wide_slot for the whole tree, because wn is
// held as a reference across the recursive calls.
uint32_t ThinBvh_build_wide_node(ThinBvh* h, uint32_t k) {
  const uint32_t w = h->wide_count++;
  uint32_t list[kWideLanes];
  uint32_t n = 2;
  list[0] = static_cast<uint32_t>(h->nodes[k].first);
  list[1] = h->nodes[k].second;
  // Each step opens the first inner entry in the list and puts its two children in its place,
  // which keeps the left-to-right order: with A inner, [A, B] becomes [A1, A2, B]. It ends early
  // when just leaves remain.
  for (uint32_t step = 0; step < kWideSplits; ++step) {
    uint32_t at = n;
    for (uint32_t i = 0; i < n && at == n; ++i)
      if (h->nodes[list[i]].first >= 0) at = i;
    if (at == n) break;
    const ThinBvhNode& inner = h->nodes[list[at]];
    // Shifts the later entries one place to the right, starting from the end so that none is
    // overwritten before it is copied.
    for (uint32_t i = n; i > at + 1; --i) list[i] = list[i - 1];
    list[at] = static_cast<uint32_t>(inner.first);
    list[at + 1] = inner.second;
    ++n;
  }
  ThinBvhWideNode& wn = h->wide_nodes[w];
  for (uint32_t lane = 0; lane < kWideLanes; ++lane) {
    if (lane >= n) {
      // An unused lane gets an inverted box, so a box overlap test fails there without looking at
      // the child word.
      wn.min_x[lane] = wn.min_y[lane] = wn.min_z[lane] = FLT_MAX;
      wn.max_x[lane] = wn.max_y[lane] = wn.max_z[lane] = -FLT_MAX;
      wn.child[lane] = kDecimateNone;
      continue;
    }
    const uint32_t c = list[lane];
    const ThinBvhNode& node = h->nodes[c];
    wn.min_x[lane] = node.bounds[0];
    wn.min_y[lane] = node.bounds[1];
    wn.min_z[lane] = node.bounds[2];
    wn.max_x[lane] = node.bounds[3];
    wn.max_y[lane] = node.bounds[4];
    wn.max_z[lane] = node.bounds[5];
    // Records where the box of binary node c lives, as 8 * w + lane: lane 3 of wide node 2 is 19.
    // Inner nodes that were opened above have no lane and keep the all-ones value set by the
    // caller.
    h->wide_slot[c] = kWideLanes * w + lane;
    if (node.first < 0) {
      const uint32_t first = static_cast<uint32_t>(node.first) & ~kLeafBit;
      // A short leaf is packed into the child word, which saves a visit to the binary node. Three
      // triangles from slot 10 become 0xD800000A: both flag bits, 3 << 27, and 10. A leaf that is
      // empty, too long or too far along names its binary node instead.
      if (node.second >= 1 && node.second <= kRangeCountLimit && first < kRangeFirstLimit)
        wn.child[lane] = kLeafBit | kRangeBit | (node.second << 27) | first;
      else
        wn.child[lane] = kLeafBit | c;
    } else {
      wn.child[lane] = ThinBvh_build_wide_node(h, c);
    }
  }
  wn.child_count = static_cast<uint8_t>(n);
  return w;
}

namespace {

int Probe_parallel(DecimateState* s, double reach, double epsilon, uint64_t* counter, ProbeCounters* counts);

// Returns the number of newly flagged vertices. Component mode is chosen when there are no region
// ids and both arrays could be allocated; if memory is short, it falls back to flagging per
// triangle.
uint64_t Probe_counted(DecimateState* s, ProbeCounters* counts, int* component_mode) {
  const ThinBvh* h = s->thin_bvh;
  const double reach = kReachFraction * s->diagonal;
  const double epsilon = kEpsilonFraction * s->diagonal;
  uint64_t flagged = 0;
  uint32_t* parent = nullptr;
  uint8_t* marked = nullptr;
  *component_mode = 0;
  if (!s->region_ids) {
    const uint64_t n = s->vertex_count ? s->vertex_count : 1;
    parent = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
    marked = static_cast<uint8_t*>(Heap_calloc_array(n, 1));
    if (parent && marked) {
      *component_mode = 1;
      for (uint64_t v = 0; v < s->vertex_count; ++v) parent[v] = static_cast<uint32_t>(v);
      for (uint64_t t = 0; t < s->triangle_count; ++t) {
        const DecimateTriangle& tr = s->triangles[t];
        if (!tr.alive) continue;
        Unite(parent, tr.v[0], tr.v[1]);
        Unite(parent, tr.v[0], tr.v[2]);
      }
      // Points each vertex straight at its root, so the loops below find a component with one
      // array read.
      for (uint64_t v = 0; v < s->vertex_count; ++v) parent[v] = Find(parent, static_cast<uint32_t>(v));
    } else {
      Heap_free(parent);
      Heap_free(marked);
      parent = nullptr;
      marked = nullptr;
    }
  }
  // Probe_parallel changes no flags and no counter when it fails, so the serial loop below can
  // start over from the same state.
  if (!*component_mode && Probe_parallel(s, reach, epsilon, &flagged, counts)) return flagged;

  for (uint64_t t = 0; t < s->triangle_count; ++t) {
    if (t % kCancelPoll == 0 && Cancelled(s)) break;
    const DecimateTriangle& tr = s->triangles[t];
    if (!tr.alive) continue;
    // One hit settles a whole component, so its remaining triangles need no probe. This is what
    // makes component mode cheap on thin meshes.
    if (*component_mode && marked[parent[tr.v[0]]]) continue;
    Probe p;
    Probe_setup(s, static_cast<uint32_t>(t), reach, epsilon, &p);
    ++counts->probes;
    // The result can be ignored: a binary tree of node_count nodes cannot need more than
    // node_count stack entries in this walk.
    Probe_walk(s, h, p, static_cast<uint32_t>(t), h->stack, h->node_count, counts, [&](uint32_t u) {
      if (!Probe_hits(s, p, u)) return false;
      for (int k = 0; k < 3; ++k) {
        flagged += Flag_thin(s, tr.v[k]);
        flagged += Flag_thin(s, s->triangles[u].v[k]);
      }
      // Per triangle, the walk goes on, since further opposing triangles have vertices of their
      // own to flag. In component mode the first hit is enough.
      if (!*component_mode) return false;
      marked[parent[tr.v[0]]] = 1;
      // The triangle that was hit may belong to a separate body lying close by, so its component
      // is marked as well.
      marked[parent[s->triangles[u].v[0]]] = 1;
      return true;
    });
  }
  // Spreads the marks to all vertices of the marked components. After a cancel it still runs on
  // the hits found so far.
  if (*component_mode) {
    for (uint64_t v = 0; v < s->vertex_count; ++v)
      if (marked[parent[v]]) flagged += Flag_thin(s, static_cast<uint32_t>(v));
  }
  Heap_free(parent);
  Heap_free(marked);
  return flagged;
}

}  // namespace

// Needs s->thin_bvh to be in place, including its stack, which the serial walk uses.
uint64_t ThinParts_probe(DecimateState* s) {
  const double start = Clock_wall_ms();
  ProbeCounters counts{};
  int component_mode = 0;
  const uint64_t flagged = Probe_counted(s, &counts, &component_mode);
  if (Os_env_is_set("BRIM_DECIMATE_THIN_STATS"))
    std::fprintf(stderr, "DECIMATE_THIN faces %zu probes %llu nodes %llu leaf_tris %llu marked %zu components %d %.1f ms\n",
                 static_cast<size_t>(s->triangle_count), static_cast<unsigned long long>(counts.probes),
                 static_cast<unsigned long long>(counts.nodes), static_cast<unsigned long long>(counts.leaf_tris),
                 static_cast<size_t>(flagged), component_mode, Clock_wall_ms() - start);
  return flagged;
}

namespace {

// Workers write hits to mark arrays of their own and just read the shared vertex flags; the flags
// are set after the loop has joined. The outcome is the union of all marks, so it does not depend
// on how the triangles were divided up.
int Probe_parallel(DecimateState* s, double reach, double epsilon, uint64_t* counter, ProbeCounters* counts) {
  const ThinBvh* h = s->thin_bvh;
  struct Worker {
    uint8_t* marks;
    uint32_t* stack;
    ProbeCounters counts;
    int failed;
  };
  std::atomic<int> lost{0};
  // Allocates one slot more than the thread count; a worker index beyond that makes the whole run
  // fail rather than drop hits.
  const uint32_t slots = Parallel_thread_count() + 1;
  Worker* workers = static_cast<Worker*>(Heap_calloc_array(slots, sizeof(Worker)));
  if (!workers) return 0;
  const uint64_t stack_cap = uint64_t{h->stack_bound} + 2;
  Parallel_for(0, s->triangle_count, kProbeGrain, [&](uint32_t w, uint64_t lo, uint64_t hi) {
    if (w >= slots) {
      lost.store(1, std::memory_order_relaxed);  // its hits would be lost
      return;
    }
    Worker& me = workers[w];
    // A worker that ran out of memory or stack skips its later chunks, as the run's result will be
    // discarded anyway.
    if (me.failed) return;
    if (!me.marks) me.marks = static_cast<uint8_t*>(Heap_calloc_array(s->vertex_count ? s->vertex_count : 1, 1));
    if (!me.stack) me.stack = static_cast<uint32_t*>(Heap_alloc_array(stack_cap, sizeof(uint32_t)));
    if (!me.marks || !me.stack) {
      me.failed = 1;
      return;
    }
    // When all six vertices are already flagged or marked, a hit would add nothing, so the
    // geometric test can be skipped without changing the outcome.
    auto known = [&](uint32_t v) { return (s->vertices[v].flags & kDecimateThin) || me.marks[v]; };
    for (uint64_t t = lo; t < hi; ++t) {
      // A cancel is not a failure: the marks gathered so far are still merged and the function
      // returns 1.
      if (Cancelled(s)) return;
      const DecimateTriangle& tr = s->triangles[t];
      if (!tr.alive) continue;
      Probe p;
      Probe_setup(s, static_cast<uint32_t>(t), reach, epsilon, &p);
      ++me.counts.probes;
      const bool whole = Probe_walk(s, h, p, static_cast<uint32_t>(t), me.stack, stack_cap, &me.counts, [&](uint32_t u) {
        const uint32_t* uv = s->triangles[u].v;
        if (known(tr.v[0]) && known(tr.v[1]) && known(tr.v[2]) && known(uv[0]) && known(uv[1]) && known(uv[2]))
          return false;
        if (!Probe_hits(s, p, u)) return false;
        for (int k = 0; k < 3; ++k) me.marks[tr.v[k]] = me.marks[uv[k]] = 1;
        return false;
      });
      if (!whole) {
        me.failed = 1;
        return;
      }
    }
  });
  int ok = !lost.load(std::memory_order_relaxed);
  for (uint32_t w = 0; w < slots; ++w) ok &= !workers[w].failed;
  if (ok) {
    for (uint64_t v = 0; v < s->vertex_count; ++v) {
      bool any = false;
      // A worker that received no chunk has no mark array.
      for (uint32_t w = 0; w < slots && !any; ++w) any = workers[w].marks && workers[w].marks[v];
      if (any) *counter += Flag_thin(s, static_cast<uint32_t>(v));
    }
    for (uint32_t w = 0; w < slots; ++w) {
      counts->probes += workers[w].counts.probes;
      counts->nodes += workers[w].counts.nodes;
      counts->leaf_tris += workers[w].counts.leaf_tris;
    }
  }
  for (uint32_t w = 0; w < slots; ++w) {
    Heap_free(workers[w].marks);
    Heap_free(workers[w].stack);
  }
  Heap_free(workers);
  return ok;
}

}  // namespace

// When this returns 0, neither the vertex flags nor *counter have changed. The probe statistics
// are dropped.
int ThinParts_probe_parallel(DecimateState* s, double reach, double epsilon, uint64_t* counter) {
  ProbeCounters counts{};
  return Probe_parallel(s, reach, epsilon, counter, &counts);
}

// A return of 1 does not promise a hierarchy: s->thin_bvh is null when nothing was flagged. In the
// other direction, 0 can come with a usable binary hierarchy in place, when just the wide arrays
// could not be allocated.
int Decimate_detect_thin_parts(DecimateState* s) {
  uint64_t live = 0;
  for (uint64_t t = 0; t < s->triangle_count; ++t) live += s->triangles[t].alive != 0;
  if (live == 0) return 0;
  HeapScope scratch;
  uint32_t* tri = scratch.alloc_array<uint32_t>(live);
  float* lo[3] = {scratch.alloc_array<float>(live), scratch.alloc_array<float>(live), scratch.alloc_array<float>(live)};
  float* hi[3] = {scratch.alloc_array<float>(live), scratch.alloc_array<float>(live), scratch.alloc_array<float>(live)};
  if (!tri || !lo[0] || !lo[1] || !lo[2] || !hi[0] || !hi[1] || !hi[2]) return 0;
  uint32_t n = 0;
  for (uint64_t t = 0; t < s->triangle_count; ++t) {
    const DecimateTriangle& tr = s->triangles[t];
    if (!tr.alive) continue;
    for (int k = 0; k < 3; ++k) {
      double a = s->vertices[tr.v[0]].position[k], b = a;
      for (int j = 1; j < 3; ++j) {
        const double x = s->vertices[tr.v[j]].position[k];
        a = std::min(a, x);
        b = std::max(b, x);
      }
      // Narrowing to float can move a bound slightly inward; Probe_enters widens the boxes to make
      // up for it.
      lo[k][n] = static_cast<float>(a);
      hi[k][n] = static_cast<float>(b);
    }
    // The tree is built over the compact numbers 0 to n - 1 of the live triangles, and tri maps
    // them back to triangle indices.
    tri[n++] = static_cast<uint32_t>(t);
  }
  BvhBuildOptions options;
  BvhBuildOptions_init(&options);
  options.leaf_size = kLeafSize;
  options.builder = 0;
  Bvh tree;
  Bvh_init(&tree);
  Bvh_build_boxes(&tree, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2], n, &options);
  const uint32_t nodes = Bvh_node_count(&tree);
  ThinBvh* h = static_cast<ThinBvh*>(Heap_calloc_array(1, sizeof(ThinBvh)));
  if (nodes == 0 || !h) {
    Bvh_free(&tree);
    Heap_free(h);
    return 0;
  }
  h->nodes = static_cast<ThinBvhNode*>(Heap_alloc_array(nodes, sizeof(ThinBvhNode)));
  h->parents = static_cast<int32_t*>(Heap_alloc_array(nodes, sizeof(int32_t)));
  h->stack = static_cast<uint32_t*>(Heap_alloc_array(nodes, sizeof(uint32_t)));
  h->leaf_of_triangle = static_cast<uint32_t*>(Heap_alloc_array(s->triangle_count, sizeof(uint32_t)));
  h->slot_of_triangle = static_cast<uint32_t*>(Heap_alloc_array(s->triangle_count, sizeof(uint32_t)));
  h->boxes = static_cast<float*>(Heap_alloc_array(uint64_t{n} * 6, sizeof(float)));
  // (binary node of the build, parent in the copy, depth) per pending node
  uint32_t* pending = scratch.alloc_array<uint32_t>(uint64_t{nodes} * 3);
  if (!h->nodes || !h->parents || !h->stack || !h->leaf_of_triangle || !h->slot_of_triangle || !h->boxes || !pending ||
      !PodArray_resize(AsPod(&h->order), n)) {
    Bvh_free(&tree);
    ThinBvh_release(h);
    return 0;
  }
  // Dead triangles keep the all-ones value in both maps, as they appear in no leaf.
  std::memset(h->slot_of_triangle, 0xFF, s->triangle_count * sizeof(uint32_t));
  std::memset(h->leaf_of_triangle, 0xFF, s->triangle_count * sizeof(uint32_t));
  // Depth-first copy from the root, left child first, each leaf's
  // triangles ascending: the build's own numbering and leaf order depend
  // on timing, this copy does not.
  uint32_t count = 0, slot = 0, deepest = 0;
  uint64_t top = 0;
  // An entry is pushed as source node, parent, depth and so popped in the reverse order.
  pending[top++] = 0;
  pending[top++] = kDecimateNone;
  pending[top++] = 0;
  while (top) {
    const uint32_t depth = pending[--top];
    const uint32_t up = pending[--top];
    const uint32_t src = pending[--top];
    if (count == nodes) break;  // a cycle in the source tree; cannot happen
    const uint32_t k = count++;
    ThinBvhNode& node = h->nodes[k];
    float* b = node.bounds;
    Bvh_node_bounds(&tree, src, b, b + 1, b + 2, b + 3, b + 4, b + 5);
    h->parents[k] = up == kDecimateNone ? -1 : static_cast<int32_t>(up);
    if (up != kDecimateNone) {
      ThinBvhNode& pn = h->nodes[up];
      // The placeholder -1 tells whether the left child has been linked yet. The left child is
      // copied first and gets an index of at least 1, so the next child to arrive goes into
      // second.
      if (pn.first == -1) pn.first = static_cast<int32_t>(k);
      else pn.second = k;
    }
    if (Bvh_node_is_leaf(&tree, src)) {
      uint32_t first = 0, m = 0;
      Bvh_node_leaf_range(&tree, src, &first, &m);
      uint32_t* at = reinterpret_cast<uint32_t*>(h->order.data) + slot;
      for (uint32_t i = 0; i < m; ++i) at[i] = tri[Bvh_primitive_at(&tree, first + i)];
      // Sorting within the leaf removes the build's own order; the slot maps are filled afterwards
      // because sorting changes the slots.
      std::sort(at, at + m);
      for (uint32_t i = 0; i < m; ++i) {
        const uint32_t t = at[i];
        h->slot_of_triangle[t] = slot + i;
        h->leaf_of_triangle[t] = k;
      }
      // The leaf bit is the sign bit, so first < 0 identifies a leaf and masking it off gives the
      // slot: slot 12 is stored as 0x8000000C.
      node.first = static_cast<int32_t>(kLeafBit | slot);
      node.second = m;
      slot += m;
      deepest = std::max(deepest, depth);
      continue;
    }
    node.first = -1;  // filled in by the left child
    node.second = 0;
    uint32_t left = 0, right = 0;
    Bvh_node_children(&tree, src, &left, &right);
    if (top + 6 > uint64_t{nodes} * 3) break;
    // The right child goes on the stack first so that the left one is popped first; the linking
    // through the -1 placeholder relies on this.
    pending[top++] = right;
    pending[top++] = k;
    pending[top++] = depth + 1;
    pending[top++] = left;
    pending[top++] = k;
    pending[top++] = depth + 1;
  }
  Bvh_free(&tree);
  h->node_count = count;
  h->order.count = slot;
  // Allows eight entries per level plus a margin: a deepest leaf at depth 10 gives 96. That is
  // ample for the binary walk, which needs about one per level.
  h->stack_bound = 8 * deepest + 16;
  // The boxes are computed again here because they are indexed by slot, whereas lo and hi follow
  // the compact numbering. ThinBvh_refit later joins these boxes into its leaves.
  for (uint32_t i = 0; i < slot; ++i) {
    const DecimateTriangle& tr = s->triangles[h->order.data[i]];
    float* box = h->boxes + 6 * uint64_t{i};
    Empty_box(box);
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        const float x = static_cast<float>(s->vertices[tr.v[j]].position[k]);
        box[k] = std::min(box[k], x);
        box[k + 3] = std::max(box[k + 3], x);
      }
  }
  // The probe reads the hierarchy through the state, so it is attached first and detached again if
  // nothing is flagged.
  s->thin_bvh = h;
  if (ThinParts_probe(s) == 0) {
    ThinBvh_release(h);
    s->thin_bvh = nullptr;
    return 1;
  }
  // A tree that is a single leaf has no inner node to build a wide node from.
  if (h->nodes[0].first < 0) return 1;
  // One entry per binary node is more than enough, since a wide node uses up at least one inner
  // node that no other wide node starts from.
  h->wide_nodes = static_cast<ThinBvhWideNode*>(Heap_calloc_array(count, sizeof(ThinBvhWideNode)));
  h->wide_slot = static_cast<uint32_t*>(Heap_alloc_array(count, sizeof(uint32_t)));
  if (!h->wide_nodes || !h->wide_slot) {
    Heap_free(h->wide_nodes);
    Heap_free(h->wide_slot);
    // The pointers are cleared because the hierarchy stays attached to the state and will be
    // released with it; stale ones would be freed twice.
    h->wide_nodes = nullptr;
    h->wide_slot = nullptr;
    return 0;
  }
  std::memset(h->wide_slot, 0xFF, count * sizeof(uint32_t));
  ThinBvh_build_wide_node(h, 0);
  return 1;
}

}  // namespace brim
