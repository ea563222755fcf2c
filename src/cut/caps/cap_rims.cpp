// Rims of the capped cut planes, chained into loops.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cut/caps/cut_caps.h"
#include "cut/edge_key_map/edge_key_map.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

// Finds where a cut mesh is open along its capped planes and closes those rims. Each point is
// assigned to at most one plane, and the face edges lying in a plane that occur just once there
// form its rim. For each plane, a simple walk chains the points with exactly two rim edges, then
// WalkPinchedRims takes the edges left over. Both add to one loop list in the scratch, which
// CapPlaneLoops sorts into outer loops and holes and fills. The per-point state bytes carry the
// progress between the passes and must be zero again before the next plane.
struct CapPlane {
  float value;
  float sign;  // outward direction along n
};

// The key serves to find repeats of an edge, while from and to keep the direction in which its
// face runs it; the second pass needs that direction. plane indexes the planes array.
struct CapEdge {
  uint64_t key;
  uint32_t from;
  uint32_t to;
  uint32_t plane;
};

// Brings the edges of one plane together and equal keys next to each other, as both the search for
// repeats and the slicing by plane require.
bool CapEdge_less(const CapEdge& a, const CapEdge& b) {
  return a.plane < b.plane || (a.plane == b.plane && a.key < b.key);
}

// Sizes the three per-point arrays together. The state bytes are zeroed only when the arrays grow;
// a call that returns early relies on the resets made after each plane.
int GrowPoints(CapScratch* s, uint64_t n) {
  if (n <= s->point_capacity && s->state) return 1;
  void* f = Heap_realloc(s->first, n * sizeof(int32_t));
  if (!f) return 0;
  s->first = static_cast<int32_t*>(f);
  void* g = Heap_realloc(s->second, n * sizeof(int32_t));
  if (!g) return 0;
  s->second = static_cast<int32_t*>(g);
  void* st = Heap_realloc(s->state, n);
  if (!st) return 0;
  s->state = static_cast<uint8_t*>(st);
  std::memset(s->state, 0, n);
  s->point_capacity = n;
  return 1;
}

// Caps the closed loops of one plane gathered in the scratch: a loop
// nested in another is capped together with it as its hole.
int CapPlaneLoops(Geometry* g, Vec3 out, CapScratch* s) {
  // loop_starts begins with a 0 and then holds the end of each loop, so there is one loop fewer
  // than entries. The caller makes sure that at least one loop exists.
  const uint64_t count = s->loop_start_count - 1;
  const uint64_t* starts = s->loop_starts;
  if (count == 1) return Cut_cap_loop(g, s->loop, starts[1], out, s);
  if (count > s->nest_capacity) {
    void* p = Heap_realloc(s->parents, count * sizeof(int32_t));
    if (!p) return 0;
    s->parents = static_cast<int32_t*>(p);
    void* q = Heap_realloc(s->members, count * sizeof(uint32_t));
    if (!q) return 0;
    s->members = static_cast<uint32_t*>(q);
    // Raised only after both arrays have grown, so a failure between them makes the next call try
    // both again.
    s->nest_capacity = count;
  }
  if (!Cut_cap_nest_loops(&g->positions, s->loop, starts, count, out, s->parents)) return 0;
  const float mv[3] = {out.x, out.y, out.z};
  for (uint64_t l = 0; l < count; ++l) {
    // A hole is not capped by itself; it is gathered below when its parent's turn comes.
    if (s->parents[l] >= 0) continue;
    uint64_t members = 0;
    // The outer loop goes first, as Cut_cap_region expects.
    s->members[members++] = static_cast<uint32_t>(l);
    for (uint64_t h = 0; h < count; ++h) {
      if (s->parents[h] == static_cast<int32_t>(l)) s->members[members++] = static_cast<uint32_t>(h);
    }
    const int ok = members == 1 ? Cut_cap_loop(g, s->loop + starts[l], starts[l + 1] - starts[l], out, s)
                                : Cut_cap_region(g, s->loop, starts, s->members, members, out, mv);
    if (!ok) return 0;
  }
  return 1;
}

// Signed angle of the turn from direction a to direction b about m (left
// positive).
double Turn(Vec3 a, Vec3 b, Vec3 m) {
  // The cross product along m gives the sine part and the dot product the cosine part. From
  // (1,0,0) to (0,-1,0) about (0,0,1) they are -1 and 0, so the turn is -pi/2, a right turn.
  const Vec3 c = Vec3_cross(a, b);
  return std::atan2(double(c.x) * m.x + double(c.y) * m.y + double(c.z) * m.z,
                    double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z);
}

// The second pass over one plane's rim: the edges the simple walk left, at
// points where the rim meets itself (more than two rim edges) and on the
// walks that reached them. Each loop follows its edges the way their faces
// run, which puts the cap on the right seen from `out`; where several edges
// go on, the sharpest right turn keeps to the loop's own side, so loops
// touching at a point come apart. Where no edge runs on (faces wound
// against each other), any unused edge is taken. Closed loops of three
// points or more join the scratch's loop list; open chains cap nothing.
int WalkPinchedRims(const Geometry* g, const CapEdge* edges, uint64_t count, Vec3 out, CapScratch* s) {
  HeapScope scope;
  uint32_t* free_edges = nullptr;
  uint64_t n = 0;
  for (uint64_t e = 0; e < count; ++e) {
    // A point still marked visited lies on a loop the first pass accepted and has only that loop's
    // two edges, so any edge touching it is already used.
    if (s->state[edges[e].from] == kCapVisited || s->state[edges[e].to] == kCapVisited) continue;
    // Allocated on the first leftover edge, so a plane without any needs no memory here.
    if (!free_edges && !(free_edges = scope.alloc_array<uint32_t>(count))) return 0;
    free_edges[n++] = static_cast<uint32_t>(e);
  }
  if (n == 0) return 1;
  // Incident free edges per point, through a local numbering kept in first[].
  uint32_t* points = scope.alloc_array<uint32_t>(2 * n);
  // n edges have at most 2n different ends, which bounds the local numbers; the extra entry holds
  // the end of the last range.
  uint32_t* offsets = scope.calloc_array<uint32_t>(2 * n + 1);
  uint32_t* incident = scope.alloc_array<uint32_t>(2 * n);
  uint8_t* used = scope.calloc_array<uint8_t>(n);
  if (!points || !offsets || !incident || !used) return 0;
  uint32_t local = 0;
  // Gives a point its local number on first sight. This overwrites the neighbour in first[], which
  // is no longer needed once the simple walk is over.
  const auto number = [&](uint32_t p) {
    if (s->state[p] != kCapNumbered) {
      s->state[p] = kCapNumbered;
      s->first[p] = static_cast<int32_t>(local);
      points[local++] = p;
    }
    return static_cast<uint32_t>(s->first[p]);
  };
  for (uint64_t k = 0; k < n; ++k) {
    // Counts go one entry ahead so that the running sum below turns them into range starts: points
    // with 2 and 3 edges give 0, 2, 3 and then 0, 2, 5.
    ++offsets[number(edges[free_edges[k]].from) + 1];
    ++offsets[number(edges[free_edges[k]].to) + 1];
  }
  for (uint32_t q = 0; q < local; ++q) offsets[q + 1] += offsets[q];
  uint32_t* fill = scope.alloc_array<uint32_t>(local + 1);
  if (!fill) return 0;
  // fill advances as the edges are entered, while offsets must keep the range starts for the walk.
  std::memcpy(fill, offsets, (local + 1) * sizeof(uint32_t));
  for (uint64_t k = 0; k < n; ++k) {
    incident[fill[s->first[edges[free_edges[k]].from]]++] = static_cast<uint32_t>(k);
    incident[fill[s->first[edges[free_edges[k]].to]]++] = static_cast<uint32_t>(k);
  }
  const VectorArray& P = g->positions;
  for (uint64_t k0 = 0; k0 < n; ++k0) {
    if (used[k0]) continue;
    used[k0] = 1;
    // Starting at from makes the walk set out in the direction of the edge's face.
    const uint32_t start = edges[free_edges[k0]].from;
    uint32_t previous = start, current = edges[free_edges[k0]].to;
    const uint64_t base = s->loop_count;
    if (!Heap_reserve_doubling(&s->loop, &s->loop_capacity, s->loop_count + 1)) return 0;
    s->loop[s->loop_count++] = static_cast<int32_t>(start);
    bool closed = false;
    // Each further step uses up an unused edge, so n + 1 rounds are enough for any walk.
    for (uint64_t steps = 0; steps <= n; ++steps) {
      if (current == start) {
        closed = true;
        break;
      }
      if (!Heap_reserve_doubling(&s->loop, &s->loop_capacity, s->loop_count + 1)) return 0;
      s->loop[s->loop_count++] = static_cast<int32_t>(current);
      const Vec3 in = Vec3_sub(VectorArray_get(&P, current), VectorArray_get(&P, previous));
      const uint32_t q = static_cast<uint32_t>(s->first[current]);
      int64_t best = -1;
      bool best_forward = false;
      double best_turn = 0;
      for (uint32_t slot = offsets[q]; slot < offsets[q + 1]; ++slot) {
        const uint32_t k = incident[slot];
        if (used[k]) continue;
        const CapEdge& e = edges[free_edges[k]];
        const bool forward = e.from == current;
        const uint32_t other = forward ? e.to : e.from;
        const double turn = Turn(in, Vec3_sub(VectorArray_get(&P, other), VectorArray_get(&P, current)), out);
        // Direction counts before angle: a forward edge beats any backward one, and among equals
        // the smallest turn wins. With forward turns of 0.4 and -1.2 and a backward one of -2, the
        // edge at -1.2 is taken.
        if (best < 0 || (forward && !best_forward) || (forward == best_forward && turn < best_turn)) {
          best = k, best_forward = forward, best_turn = turn;
        }
      }
      if (best < 0) break;
      used[best] = 1;
      const CapEdge& e = edges[free_edges[best]];
      previous = current;
      current = e.from == current ? e.to : e.from;
    }
    // Setting loop_count back to base removes the points of an open or too short chain. Its edges
    // stay used, so later walks do not pick them up.
    if (!closed || s->loop_count - base <= 2) {
      s->loop_count = base;
      continue;
    }
    if (!Heap_reserve_doubling(&s->loop_starts, &s->loop_start_capacity, s->loop_start_count + 1)) return 0;
    s->loop_starts[s->loop_start_count++] = s->loop_count;
  }
  // The caller resets touched points; numbered points not among them too.
  for (uint32_t q = 0; q < local; ++q) s->state[points[q]] = 0;
  return 1;
}

}  // namespace

// The intervals are measured along n: a capped lower end faces against n, a capped upper end along
// it. Returns 1 also when there is nothing to cap, and 0 when memory or a cap fails; caps of
// planes already finished then remain in g.
int PlanarCut_build_caps(Geometry* g, const CutInterval* iv, uint64_t count, Vec3 n, float tolerance, CapScratch* s) {
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0) return 1;
  HeapScope scope;
  CapPlane* planes = scope.alloc_array<CapPlane>(2 * count + 1);
  if (!planes) return 0;
  uint64_t pc = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // An end at -FLT_MAX or FLT_MAX is unbounded and has no plane to cap.
    if (iv[i].cap_lo && iv[i].lo != -FLT_MAX) planes[pc++] = CapPlane{iv[i].lo, -1.0f};
    if (iv[i].cap_hi && iv[i].hi != FLT_MAX) planes[pc++] = CapPlane{iv[i].hi, 1.0f};
  }
  if (pc == 0) return 1;
  // Ascending planes allow a binary search per point; otherwise they are scanned in order. Either
  // way a point within reach of several planes gets the one with the lowest index.
  bool sorted = true;
  for (uint64_t i = 1; i < pc && sorted; ++i) sorted = planes[i - 1].value <= planes[i].value;
  const uint64_t np = Geometry_point_count(g);
  int32_t* plane_of = scope.alloc_array<int32_t>(np ? np : 1);
  if (!plane_of) return 0;
  const VectorArray& P = g->positions;
  for (uint64_t p = 0; p < np; ++p) {
    const float d = n.x * P.x.data[p] + n.y * P.y.data[p] + n.z * P.z.data[p];
    int32_t found = -1;
    if (sorted) {
      // In ascending order the first plane within reach is the lowest one.
      const CapPlane* it = std::lower_bound(planes, planes + pc, d - tolerance,
                                            [](const CapPlane& a, float v) { return a.value < v; });
      if (it < planes + pc && std::fabs(it->value - d) <= tolerance) found = static_cast<int32_t>(it - planes);
    } else {
      for (uint64_t k = 0; k < pc; ++k) {
        if (std::fabs(planes[k].value - d) <= tolerance) {
          found = static_cast<int32_t>(k);
          break;
        }
      }
    }
    plane_of[p] = found;
  }
  CapEdge* edges = nullptr;
  uint64_t edge_count = 0, edge_capacity = 0;
  auto release = [&] { Heap_free(edges); };
  // These raw pointers serve only the edge scan below. Capping appends to both arrays and may move
  // them, so they must not be used after that.
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t s0 = off[f], e0 = off[f + 1];
    if (e0 - s0 < 3) continue;
    for (int32_t c = s0; c < e0; ++c) {
      // The first corner is paired with the last, so a face with corners 0 to 3 gives the edges
      // 3-0, 0-1, 1-2 and 2-3.
      const uint32_t a = static_cast<uint32_t>(cp[c == s0 ? e0 - 1 : c - 1]);
      const uint32_t b = static_cast<uint32_t>(cp[c]);
      if (a == b || a >= np || b >= np) continue;
      const int32_t pa = plane_of[a];
      // An edge counts only if both ends were assigned the same plane; an edge that merely touches
      // the plane with one end is passed over.
      if (pa < 0 || pa != plane_of[b]) continue;
      if (!Heap_reserve_doubling(&edges, &edge_capacity, edge_count + 1, 256)) {
        release();
        return 0;
      }
      edges[edge_count++] = CapEdge{EdgeKey_of(a, b), a, b, static_cast<uint32_t>(pa)};
    }
  }
  std::sort(edges, edges + edge_count, CapEdge_less);
  // Keep the edges whose (plane, key) occurs once, still sorted by plane.
  uint64_t rims = 0;
  // An edge found twice lies between two faces in the plane and needs no cap. Sorted keys A, A, B
  // leave only B. Writing in place is fine because rims never passes i.
  for (uint64_t i = 0; i < edge_count;) {
    uint64_t j = i + 1;
    while (j < edge_count && edges[j].plane == edges[i].plane && edges[j].key == edges[i].key) ++j;
    if (j == i + 1) edges[rims++] = edges[i];
    i = j;
  }
  if (!GrowPoints(s, np ? np : 1)) {
    release();
    return 0;
  }
  for (uint64_t i = 0; i < rims;) {
    uint64_t j = i;
    while (j < rims && edges[j].plane == edges[i].plane) ++j;
    const CapPlane& pl = planes[edges[i].plane];
    // The outward direction decides which way the cap's triangles face and what counts as a right
    // turn in the second pass.
    const Vec3 out{n.x * pl.sign, n.y * pl.sign, n.z * pl.sign};
    s->touched_count = 0;
    // Records q as a neighbour of p. The state counts rim edges: the first two neighbours are
    // stored, further ones only counted, and the count stops at kCapDegreeLimit.
    auto reg = [&](uint32_t p, uint32_t q) {
      uint8_t& st = s->state[p];
      if (st == 0) {
        if (!Heap_reserve_doubling(&s->touched, &s->touched_capacity, s->touched_count + 1)) return false;
        s->touched[s->touched_count++] = static_cast<int32_t>(p);
        s->first[p] = static_cast<int32_t>(q);
        st = 1;
      } else if (st == 1) {
        s->second[p] = static_cast<int32_t>(q);
        st = 2;
      } else if (st < kCapDegreeLimit) {
        ++st;
      }
      return true;
    };
    for (uint64_t e = i; e < j; ++e) {
      if (!reg(edges[e].from, edges[e].to) || !reg(edges[e].to, edges[e].from)) {
        release();
        return 0;
      }
    }
    const uint64_t plane_edges = j - i;
    s->loop_count = 0;
    s->loop_start_count = 0;
    if (!Heap_reserve_doubling(&s->loop_starts, &s->loop_start_capacity, 1)) {
      release();
      return 0;
    }
    s->loop_starts[s->loop_start_count++] = 0;
    for (uint64_t t = 0; t < s->touched_count; ++t) {
      const int32_t start = s->touched[t];
      // Only points with exactly two rim edges can start here. Those already visited or deferred
      // carry another state and are skipped too.
      if (s->state[start] != 2) continue;
      const uint64_t base = s->loop_count;
      int32_t prev = -1, cur = start;
      bool closed = false;
      while (true) {
        if (!Heap_reserve_doubling(&s->loop, &s->loop_capacity, s->loop_count + 1)) {
          release();
          return 0;
        }
        s->loop[s->loop_count++] = cur;
        s->state[cur] = kCapVisited;
        // Leaves by the neighbour it did not come from: a point with neighbours 3 and 9 reached
        // from 3 goes on to 9. At the start prev is -1, so the first neighbour is taken.
        const int32_t next = s->first[cur] != prev ? s->first[cur] : s->second[cur];
        prev = cur;
        cur = next;
        if (cur == start) {
          closed = true;
          break;
        }
        // Any state other than 2 ends the walk: an open end, or a point where more than two rim
        // edges meet.
        if (s->state[cur] != 2 || s->loop_count - base > plane_edges + 1) break;
      }
      if (!closed || s->loop_count - base <= 2) {
        // The points go to the second pass, with the edges they have.
        for (uint64_t q = base; q < s->loop_count; ++q) s->state[s->loop[q]] = kCapDeferred;
        s->loop_count = base;
        continue;
      }
      if (!Heap_reserve_doubling(&s->loop_starts, &s->loop_start_capacity, s->loop_start_count + 1)) {
        release();
        return 0;
      }
      s->loop_starts[s->loop_start_count++] = s->loop_count;
    }
    // Must run before the nesting, so that loops of both passes are judged together, and before
    // the reset below, because it reads the state left by the first pass.
    if (!WalkPinchedRims(g, edges + i, plane_edges, out, s)) {
      release();
      return 0;
    }
    if (s->loop_start_count > 1 && !CapPlaneLoops(g, out, s)) {
      release();
      return 0;
    }
    // Clears the marks so that the next plane, and the next call using this scratch, starts
    // counting from zero.
    for (uint64_t t = 0; t < s->touched_count; ++t) s->state[s->touched[t]] = 0;
    i = j;
  }
  release();
  return 1;
}

}  // namespace brim
