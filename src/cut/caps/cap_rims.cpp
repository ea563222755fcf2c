// Rims of the capped cut planes, chained into loops.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cut/caps/cut_caps.h"
#include "cut/edge_key_map/edge_key_map.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

struct CapPlane {
  float value;
  float sign;  // outward direction along n
};

struct CapEdge {
  uint64_t key;
  uint32_t from;
  uint32_t to;
  uint32_t plane;
};

bool CapEdge_less(const CapEdge& a, const CapEdge& b) {
  return a.plane < b.plane || (a.plane == b.plane && a.key < b.key);
}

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
    s->nest_capacity = count;
  }
  if (!Cut_cap_nest_loops(&g->positions, s->loop, starts, count, out, s->parents)) return 0;
  const float mv[3] = {out.x, out.y, out.z};
  for (uint64_t l = 0; l < count; ++l) {
    if (s->parents[l] >= 0) continue;
    uint64_t members = 0;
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

}  // namespace

int PlanarCut_build_caps(Geometry* g, const CutInterval* iv, uint64_t count, Vec3 n, float tolerance, CapScratch* s) {
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0) return 1;
  HeapScope scope;
  CapPlane* planes = scope.alloc_array<CapPlane>(2 * count + 1);
  if (!planes) return 0;
  uint64_t pc = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (iv[i].cap_lo && iv[i].lo != -FLT_MAX) planes[pc++] = CapPlane{iv[i].lo, -1.0f};
    if (iv[i].cap_hi && iv[i].hi != FLT_MAX) planes[pc++] = CapPlane{iv[i].hi, 1.0f};
  }
  if (pc == 0) return 1;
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
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t s0 = off[f], e0 = off[f + 1];
    if (e0 - s0 < 3) continue;
    for (int32_t c = s0; c < e0; ++c) {
      const uint32_t a = static_cast<uint32_t>(cp[c == s0 ? e0 - 1 : c - 1]);
      const uint32_t b = static_cast<uint32_t>(cp[c]);
      if (a == b || a >= np || b >= np) continue;
      const int32_t pa = plane_of[a];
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
    const Vec3 out{n.x * pl.sign, n.y * pl.sign, n.z * pl.sign};
    s->touched_count = 0;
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
      } else if (st < 255) {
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
        const int32_t next = s->first[cur] != prev ? s->first[cur] : s->second[cur];
        prev = cur;
        cur = next;
        if (cur == start) {
          closed = true;
          break;
        }
        if (s->state[cur] != 2 || s->loop_count - base > plane_edges + 1) break;
      }
      if (!closed || s->loop_count - base <= 2) {
        s->loop_count = base;
        continue;
      }
      if (!Heap_reserve_doubling(&s->loop_starts, &s->loop_start_capacity, s->loop_start_count + 1)) {
        release();
        return 0;
      }
      s->loop_starts[s->loop_start_count++] = s->loop_count;
    }
    if (s->loop_start_count > 1 && !CapPlaneLoops(g, out, s)) {
      release();
      return 0;
    }
    for (uint64_t t = 0; t < s->touched_count; ++t) s->state[s->touched[t]] = 0;
    i = j;
  }
  release();
  return 1;
}

}  // namespace brim
