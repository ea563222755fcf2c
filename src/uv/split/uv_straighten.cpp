// After a chart is split many ways, each border between two of the new
// charts is redrawn as the cheapest path within a band of faces around it;
// band faces then belong to whichever chart lies on their side of it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/heap/heap.h"
#include "uv/analysis/uv_analysis.h"
#include "uv/charts/uv_charts.h"
#include "uv/split/uv_split.h"

namespace brim {

namespace {

// Straightening gathers the smooth edges between new charts, sorts them by chart pair and chains
// them end to end into open runs and loops. Each run goes to a re-route that builds a small
// weighted graph around it, finds a path with Dijkstra's algorithm, and floods from both charts to
// see which side each band face falls on. Face charts change only after both floods succeed, so a
// rejected path leaves the old border standing. One scratch object serves all the re-routes of a
// call; its per-face and per-corner marks count only when they equal the current stamp, which
// spares clearing them between runs.
constexpr uint32_t kStampLimit = 0x3FFFFFFDu;
constexpr uint32_t kFirstNodes = 1024;
constexpr uint64_t kFirstEdges = 4096;
// A run of fewer edges than this is not cut in two when its sides fail to separate.
constexpr uint32_t kHalvesFrom = 12;
constexpr uint32_t kMinOpenChain = 3;
// Twice kMinOpenChain, so that each half of a loop is still long enough to be worth a path.
constexpr uint32_t kMinLoop = 6;
constexpr double kCos15 = 0.96592582628906831;

bool In_pair(uint32_t chart, uint32_t a, uint32_t b) { return chart == a || chart == b; }

// Doubles the node arrays, or returns 0 with the old ones untouched. Only node_vertex is copied,
// because growth happens while nodes are still being numbered; the other arrays are filled once
// the graph is complete.
int Grow_nodes(UvPathScratch* p) {
  const uint32_t cap = p->node_capacity * 2;
  uint32_t* vertex = static_cast<uint32_t*>(Heap_alloc_array(cap, sizeof(uint32_t)));
  // One entry more than there are nodes: the edges of node k end at row[k + 1], for the last node
  // too.
  uint32_t* row = static_cast<uint32_t*>(Heap_alloc_array(uint64_t(cap) + 1, sizeof(uint32_t)));
  uint32_t* pred = static_cast<uint32_t*>(Heap_alloc_array(cap, sizeof(uint32_t)));
  uint32_t* heap = static_cast<uint32_t*>(Heap_alloc_array(cap, sizeof(uint32_t)));
  uint32_t* pos = static_cast<uint32_t*>(Heap_alloc_array(cap, sizeof(uint32_t)));
  double* dist = static_cast<double*>(Heap_alloc_array(cap, sizeof(double)));
  if (!vertex || !row || !pred || !heap || !pos || !dist) {
    Heap_free(vertex), Heap_free(row), Heap_free(pred), Heap_free(heap), Heap_free(pos), Heap_free(dist);
    return 0;
  }
  std::memcpy(vertex, p->node_vertex, sizeof(uint32_t) * p->node_capacity);
  Heap_free(p->node_vertex), Heap_free(p->row), Heap_free(p->pred), Heap_free(p->heap), Heap_free(p->heap_pos);
  Heap_free(p->dist);
  p->node_vertex = vertex, p->row = row, p->pred = pred, p->heap = heap, p->heap_pos = pos, p->dist = dist;
  p->node_capacity = cap;
  return 1;
}

int Grow_edges(UvPathScratch* p) {
  const uint64_t cap = p->edge_capacity * 2;
  UvPathEdge* e = static_cast<UvPathEdge*>(Heap_alloc_array(cap, sizeof(UvPathEdge)));
  if (!e) return 0;
  std::memcpy(e, p->edges, sizeof(UvPathEdge) * p->edge_capacity);
  Heap_free(p->edges);
  p->edges = e, p->edge_capacity = cap;
  return 1;
}

// The number of the welded vertex in this re-route's graph, made on first
// use; kUvNone when the node arrays cannot grow.
uint32_t Node(UvPathScratch* p, uint32_t vertex, uint32_t stamp, uint32_t* count) {
  // node_of holds leftovers from earlier re-routes, so it is read only behind a matching stamp.
  if (p->node_stamp[vertex] == stamp) return p->node_of[vertex];
  if (*count == p->node_capacity && !Grow_nodes(p)) return kUvNone;
  p->node_stamp[vertex] = stamp, p->node_of[vertex] = *count;
  p->node_vertex[*count] = vertex;
  return (*count)++;
}

// The cost multiplier of the edge between f and g; it comes out the same with f and g swapped, so
// both directions of an edge cost the same. With unit outward normals, a convex right angle has
// delta 1 and costs 4 times its length, a concave one is held at 0.2, and bends under 15 degrees
// stay at 1 unless nearly flat.
double Crease_factor(const UvMesh* m, uint32_t f, uint32_t g) {
  const double* nf = m->face_normal + 3 * uint64_t(f);
  const double* nt = m->face_normal + 3 * uint64_t(g);
  const double* cf = m->face_centroid + 3 * uint64_t(f);
  const double* ct = m->face_centroid + 3 * uint64_t(g);
  const double delta = 1 - (nf[0] * nt[0] + nf[1] * nt[1] + nf[2] * nt[2]);
  double k = 1;
  if (delta > 1 - kCos15) {
    // Positive when the normals spread apart in the direction from one centroid to the other,
    // which is a convex fold for outward normals.
    const double turn = (nt[0] - nf[0]) * (ct[0] - cf[0]) + (nt[1] - nf[1]) * (ct[1] - cf[1]) +
                        (nt[2] - nf[2]) * (ct[2] - cf[2]);
    k = turn > 0 ? 1 + 3 * delta : std::fmax(0.2, 1 - 3 * delta);
  }
  // Nearly coplanar faces offer no crease to hide a border in, so the path is pushed towards edges
  // that bend.
  if (delta < 1e-7) k *= 4;
  if (UvMesh_face_is_sliver(m, f) || UvMesh_face_is_sliver(m, g)) k *= 8;
  return k;
}

// Binary heap keyed by (distance, node).
bool Heap_less(const UvPathScratch* p, uint32_t x, uint32_t y) {
  // Equal distances fall back to the node number, so the order is strict and two nodes never tie.
  return p->dist[x] < p->dist[y] || (p->dist[x] == p->dist[y] && x < y);
}
// Both sifts keep heap_pos in step with each swap; the search needs it to find a queued node whose
// distance has just dropped.
void Heap_up(UvPathScratch* p, uint32_t i) {
  while (i > 0) {
    const uint32_t up = (i - 1) / 2;
    if (!Heap_less(p, p->heap[i], p->heap[up])) break;
    std::swap(p->heap[i], p->heap[up]);
    p->heap_pos[p->heap[i]] = i, p->heap_pos[p->heap[up]] = up;
    i = up;
  }
}
void Heap_down(UvPathScratch* p, uint32_t i, uint32_t n) {
  for (;;) {
    const uint32_t l = 2 * i + 1, r = l + 1;
    uint32_t best = i;
    if (l < n && Heap_less(p, p->heap[l], p->heap[best])) best = l;
    if (r < n && Heap_less(p, p->heap[r], p->heap[best])) best = r;
    if (best == i) return;
    std::swap(p->heap[i], p->heap[best]);
    p->heap_pos[p->heap[i]] = i, p->heap_pos[p->heap[best]] = best;
    i = best;
  }
}

// Corner c of band face f can carry a side flood: smooth, off the new
// path, and on the old path or between faces of one chart.
bool Floods(const UvPathScratch* p, uint32_t c, uint32_t stamp) {
  const UvSegmenter* s = p->segmenter;
  const UvMesh* m = s->mesh;
  const uint32_t t = m->twin[c];
  if (t == kUvNone || s->edge_class[c] != kUvEdgeSmooth || p->new_stamp[c] == stamp) return false;
  // An old path edge may be crossed because that stretch of border is being replaced. Other
  // borders, including further stretches between the same two charts, still stop the flood. The
  // test reads the charts from before the re-route, so they must not change while floods run.
  return p->old_stamp[c] == stamp || m->face_chart[m->corner_face[c]] == m->face_chart[m->corner_face[t]];
}

}  // namespace

// Reads just the leading uint32_t of each element, so it also sorts UvPathEdge records by their
// first field, from. Comparing instead of subtracting avoids wrap-around.
int compare_u32_asc(const void* a, const void* b) {
  const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Expects a scratch that is zeroed or was set up before, since it frees the old arrays first. A
// second call for the same segmenter keeps the buffers; a failure leaves the scratch reset and
// returns 0.
int UvPath_scratch_init(UvPathScratch* p, const UvSegmenter* s) {
  if (p->segmenter == s && p->band) return 1;
  UvPath_scratch_free(p);
  const UvMesh* m = s->mesh;
  p->segmenter = s;
  p->band_capacity = m->face_count;
  // Stamp arrays start at zero and the first re-route uses stamp 1, so no entry matches by
  // accident.
  p->band_stamp = static_cast<uint32_t*>(Heap_calloc_array(m->face_count, sizeof(uint32_t)));
  p->depth = static_cast<uint32_t*>(Heap_alloc_array(m->face_count, sizeof(uint32_t)));
  p->side = static_cast<uint32_t*>(Heap_alloc_array(m->face_count, sizeof(uint32_t)));
  p->band = static_cast<uint32_t*>(Heap_alloc_array(m->face_count, sizeof(uint32_t)));
  p->new_stamp = static_cast<uint32_t*>(Heap_calloc_array(m->corner_count, sizeof(uint32_t)));
  p->old_stamp = static_cast<uint32_t*>(Heap_calloc_array(m->corner_count, sizeof(uint32_t)));
  p->node_stamp = static_cast<uint32_t*>(Heap_calloc_array(m->corner_count, sizeof(uint32_t)));
  p->node_of = static_cast<uint32_t*>(Heap_alloc_array(m->corner_count, sizeof(uint32_t)));
  // Half the wanted size on purpose: the Grow_nodes call below doubles it to 1024 and allocates
  // the remaining node arrays on the way.
  p->node_capacity = kFirstNodes / 2;
  p->node_vertex = static_cast<uint32_t*>(Heap_alloc_array(p->node_capacity, sizeof(uint32_t)));
  p->edge_capacity = kFirstEdges;
  p->edges = static_cast<UvPathEdge*>(Heap_alloc_array(kFirstEdges, sizeof(UvPathEdge)));
  if (!p->band_stamp || !p->depth || !p->side || !p->band || !p->new_stamp || !p->old_stamp || !p->node_stamp ||
      !p->node_of || !p->node_vertex || !p->edges || !Grow_nodes(p)) {
    UvPath_scratch_free(p);
    return 0;
  }
  p->stamp = 0;
  return 1;
}

void UvPath_scratch_free(UvPathScratch* p) {
  Heap_free(p->band_stamp), Heap_free(p->depth), Heap_free(p->side), Heap_free(p->band);
  Heap_free(p->new_stamp), Heap_free(p->old_stamp), Heap_free(p->node_stamp), Heap_free(p->node_of);
  Heap_free(p->node_vertex), Heap_free(p->row), Heap_free(p->pred), Heap_free(p->heap), Heap_free(p->heap_pos);
  Heap_free(p->dist), Heap_free(p->edges);
  *p = UvPathScratch{};
}

// Redraws one run of n edges between charts a and b from vertex start to vertex end. Returns 0
// when memory runs short, 1 when the faces were reassigned, 2 when the new path does not part the
// band cleanly, and 3 when there is no usable band, graph or path. Each edge in path must have a
// twin, and m->face_link is overwritten once the floods begin.
int UvPath_reroute(UvPathScratch* p, uint32_t a, uint32_t b, const UvBorderEdge* records, const uint32_t* path,
                   uint32_t n, uint32_t start, uint32_t end) {
  const UvSegmenter* s = p->segmenter;
  UvMesh* m = s->mesh;
  const int32_t* off = m->geometry->face_offsets.data;
  // Before the counter passes its limit the marks are wiped and counting restarts, so an old mark
  // cannot equal a reused stamp.
  if (p->stamp + 1 > kStampLimit) {
    std::memset(p->band_stamp, 0, sizeof(uint32_t) * m->face_count);
    std::memset(p->new_stamp, 0, sizeof(uint32_t) * m->corner_count);
    std::memset(p->old_stamp, 0, sizeof(uint32_t) * m->corner_count);
    std::memset(p->node_stamp, 0, sizeof(uint32_t) * m->corner_count);
    p->stamp = 0;
  }
  const uint32_t t = ++p->stamp;

  // The band: the path's faces, then rings of smooth neighbours in a or b.
  uint32_t band = 0;
  const auto join = [&](uint32_t f, uint32_t depth) {
    // The records were gathered before any re-route, so a face beside the path may since have gone
    // to a third chart; it is kept out here.
    if (p->band_stamp[f] == t || !In_pair(m->face_chart[f], a, b)) return;
    p->band_stamp[f] = t, p->depth[f] = depth, p->side[f] = 0;
    p->band[band++] = f;
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t c = records[path[i]].corner, o = m->twin[c];
    join(m->corner_face[c], 1);
    join(m->corner_face[o], 1);
    p->old_stamp[c] = t, p->old_stamp[o] = t;
  }
  // Path faces have depth 1, so the limit counts them too: 3 edges give the minimum of 2, one ring
  // beyond the path; 12 edges give 4; 30 edges are capped at 8.
  const uint32_t rings = std::clamp(n / 3, 2u, 8u);
  // The band list doubles as the breadth-first queue: join appends while this loop reads, so
  // depths come out in rising order.
  for (uint32_t i = 0; i < band; ++i) {
    const uint32_t f = p->band[i];
    if (p->depth[f] >= rings) continue;
    for (int32_t cc = off[f]; cc < off[f + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc), o = m->twin[c];
      if (o == kUvNone || s->edge_class[c] != kUvEdgeSmooth) continue;
      join(m->corner_face[o], p->depth[f] + 1);
      // A band that takes in the whole mesh has no faces outside it from which the side floods
      // could start.
      if (band >= m->face_count) return 3;
    }
  }
  if (band >= m->face_count) return 3;

  // The graph over the band's welded vertices.
  uint32_t nodes = 0;
  uint64_t edges = 0;
  for (uint32_t i = 0; i < band; ++i) {
    const uint32_t f = p->band[i];
    for (int32_t cc = off[f]; cc < off[f + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc), o = m->twin[c];
      if (o == kUvNone) continue;
      const uint32_t g = m->corner_face[o];
      // Edges on the band's outer rim stay out of the graph, so the path runs between two band
      // faces. An inner edge is met from both of its faces, which gives one directed edge each
      // way.
      if (p->band_stamp[g] != t) continue;
      const uint32_t from = Node(p, m->position_corner[c], t, &nodes);
      const uint32_t to = Node(p, m->position_corner[m->next_corner[c]], t, &nodes);
      if (from == kUvNone || to == kUvNone) return 0;
      if (edges == p->edge_capacity && !Grow_edges(p)) return 0;
      const double ring = double(std::min(p->depth[f], p->depth[g]));
      // Each ring away from the old path adds 3 percent: an edge whose nearer face has depth 4
      // costs 1.09 times its creased length, so equal routes favour the old line.
      p->edges[edges++] = {from, to, c, (1 + 0.03 * (ring - 1)) * UvMesh_edge_length(m, c) * Crease_factor(m, f, g)};
    }
  }
  // An end vertex may touch no inner edge of the band, and then it has no node to search from or
  // to.
  if (p->node_stamp[start] != t || p->node_stamp[end] != t || nodes < 3) return 3;
  std::qsort(p->edges, edges, sizeof(UvPathEdge), compare_u32_asc);
  for (uint32_t k = 0; k <= nodes; ++k) p->row[k] = 0;
  // Counting at from + 1 lets the running sum turn counts into starts: nodes with 2, 3 and 1 edges
  // give rows 0, 2, 5, 6.
  for (uint64_t e = 0; e < edges; ++e) ++p->row[p->edges[e].from + 1];
  for (uint32_t k = 0; k < nodes; ++k) p->row[k + 1] += p->row[k];

  // Dijkstra from the start until the end is settled.
  for (uint32_t k = 0; k < nodes; ++k) p->dist[k] = HUGE_VAL, p->pred[k] = kUvNone, p->heap_pos[k] = kUvNone;
  const uint32_t source = p->node_of[start], target = p->node_of[end];
  uint32_t heap = 0;
  p->dist[source] = 0, p->heap[heap] = source, p->heap_pos[source] = heap++;
  bool reached = false;
  while (heap) {
    const uint32_t u = p->heap[0];
    p->heap_pos[u] = kUvNone - 1;  // settled
    p->heap[0] = p->heap[--heap];
    // Skipped when the heap has emptied, because heap[0] is then still u and its settled mark
    // would be overwritten.
    if (heap) p->heap_pos[p->heap[0]] = 0, Heap_down(p, 0, heap);
    if (u == target) {
      reached = true;
      break;
    }
    for (uint32_t e = p->row[u]; e < p->row[u + 1]; ++e) {
      const uint32_t w = p->edges[e].to;
      if (p->heap_pos[w] == kUvNone - 1) continue;
      const double d = p->dist[u] + p->edges[e].cost;
      // Written as a negation so that a NaN cost is refused as well.
      if (!(d < p->dist[w])) continue;
      // pred keeps the edge, not the node, since the walk back needs the edge's corner as well as
      // its origin.
      p->dist[w] = d, p->pred[w] = e;
      if (p->heap_pos[w] == kUvNone) p->heap[heap] = w, p->heap_pos[w] = heap++;
      Heap_up(p, p->heap_pos[w]);
    }
  }
  if (!reached) return 3;
  for (uint32_t v = target, steps = 0; v != source && steps < nodes; ++steps) {
    const UvPathEdge& e = p->edges[p->pred[v]];
    // Both corners are marked, so a flood is stopped from whichever face it arrives.
    p->new_stamp[e.corner] = t, p->new_stamp[m->twin[e.corner]] = t;
    v = e.from;
  }

  // Sides: floods from the band's outer rim in each chart, over edges off the
  // new path; every band face must be reached, and by one side only.
  if (!band) return 2;
  // A face is queued when its side is set and is not queued again, so one entry per face is enough
  // for each flood.
  uint32_t* queue = m->face_link;
  const uint32_t sides[2] = {a, b};
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t mine = sides[k], other = sides[1 - k];
    uint32_t head = 0, tail = 0;
    for (uint32_t i = 0; i < band; ++i) {
      const uint32_t f = p->band[i];
      if (p->side[f]) continue;
      for (int32_t cc = off[f]; cc < off[f + 1]; ++cc) {
        const uint32_t c = static_cast<uint32_t>(cc);
        if (!Floods(p, c, t)) continue;
        const uint32_t g = m->corner_face[m->twin[c]];
        // The seeds are band faces joined to a face of this chart that lies outside the band,
        // which is sure to stay in the chart.
        if (p->band_stamp[g] != t && m->face_chart[g] == mine) {
          p->side[f] = k + 1, queue[tail++] = f;
          break;
        }
      }
    }
    // With no seed, the chart has no ground outside the band to grow from, and redrawing could
    // swallow it.
    if (!tail) return 2;
    while (head < tail) {
      const uint32_t f = queue[head++];
      for (int32_t cc = off[f]; cc < off[f + 1]; ++cc) {
        const uint32_t c = static_cast<uint32_t>(cc);
        if (!Floods(p, c, t)) continue;
        const uint32_t g = m->corner_face[m->twin[c]];
        if (p->band_stamp[g] != t) {
          // The flood has come out in the other chart's ground, so the new path leaves a gap
          // between the two.
          if (m->face_chart[g] == other) return 2;
          continue;
        }
        if (p->side[g]) continue;
        p->side[g] = k + 1, queue[tail++] = g;
      }
    }
  }
  // A face neither flood reached sits in a pocket closed off by the path or by other borders, and
  // has no clear side.
  for (uint32_t i = 0; i < band; ++i)
    if (!p->side[p->band[i]]) return 2;
  for (uint32_t i = 0; i < band; ++i) m->face_chart[p->band[i]] = p->side[p->band[i]] == 1 ? a : b;
  return 1;
}

// Retries a run in two parts when its sides fail, down to depth 3. vertices holds n + 1 entries
// and both parts share vertices[h]; the second part works on the charts the first one left.
// Returns 0 only for lack of memory: a run that cannot be redrawn keeps its border and counts as
// done.
int UvPath_reroute_halves(UvPathScratch* p, uint32_t a, uint32_t b, const UvBorderEdge* records, const uint32_t* path,
                          const uint32_t* vertices, uint32_t n, uint32_t depth) {
  const int r = UvPath_reroute(p, a, b, records, path, n, vertices[0], vertices[n]);
  if (r == 2 && depth <= 2 && n >= kHalvesFrom) {
    const uint32_t h = n / 2;
    const int first = UvPath_reroute_halves(p, a, b, records, path, vertices, h, depth + 1);
    if (!first) return 0;
    return UvPath_reroute_halves(p, a, b, records, path + h, vertices + h, n - h, depth + 1);
  }
  return r != 0;
}

namespace {

// One end of a border edge. Each edge gives two entries, so after sorting by vertex the length of
// a vertex's group is the number of border edges meeting there.
struct EndEntry {
  uint32_t vertex;
  uint32_t record;
};

// An open chain, or one half of a loop, of l edges from vertices[0].
int Reroute_chain(UvPathScratch* p, uint32_t a, uint32_t b, const UvBorderEdge* rec, const uint32_t* path,
                  const uint32_t* vertices, uint32_t l, uint32_t depth) {
  const int r = UvPath_reroute(p, a, b, rec, path, l, vertices[0], vertices[l]);
  if (r != 2 || l < kHalvesFrom) return r != 0;
  const uint32_t h = l / 2;
  // Starting at depth 1, a run of 100 edges may be tried as 50, then 25, then 12 or 13, at most
  // eight pieces. Loop halves come in at depth 2 and so stop one level sooner.
  return UvPath_reroute_halves(p, a, b, rec, path, vertices, h, depth) &&
         UvPath_reroute_halves(p, a, b, rec, path + h, vertices + h, l - h, depth);
}

}  // namespace

// Straightens the borders between charts numbered first_new and up that touch the given faces.
// Returns 1 also when there is no such border, and 0 when memory runs short; runs redrawn before
// that keep their new charts.
int UvSplit_straighten(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t first_new) {
  UvMesh* m = s->mesh;
  const int32_t* off = m->geometry->face_offsets.data;
  HeapScope scope;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += uint64_t(off[faces[i] + 1] - off[faces[i]]);
  UvBorderEdge* rec = scope.alloc_array<UvBorderEdge>(total);
  if (!rec) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t cc = off[faces[i]]; cc < off[faces[i] + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc), o = m->twin[c];
      if (o == kUvNone || s->edge_class[c] != kUvEdgeSmooth) continue;
      const uint32_t x = m->face_chart[faces[i]], y = m->face_chart[m->corner_face[o]];
      // Asking for x < y records an edge from the side of its lower chart only, so its twin does
      // not enter it again.
      if (first_new <= x && x < y && y != kUvNone) rec[n++] = {x, y, c};
    }
  }
  if (!n) return 1;
  UvPathScratch p{};
  if (!UvPath_scratch_init(&p, s)) return 0;
  // Brings the edges of one chart pair together, which the grouping below relies on.
  std::qsort(rec, n, sizeof(UvBorderEdge), Uv_compare_u32_triple);
  EndEntry* ends = scope.alloc_array<EndEntry>(2 * uint64_t(n));
  uint8_t* used = scope.calloc_array<uint8_t>(n);
  uint32_t* path = scope.alloc_array<uint32_t>(n);
  uint32_t* verts = scope.alloc_array<uint32_t>(uint64_t(n) + 1);
  int ok = ends && used && path && verts;
  for (uint32_t g0 = 0; ok && g0 < n;) {
    uint32_t g1 = g0;
    while (g1 < n && rec[g1].a == rec[g0].a && rec[g1].b == rec[g0].b) ++g1;
    const uint32_t a = rec[g0].a, b = rec[g0].b, edges = g1 - g0;
    for (uint32_t r = g0; r < g1; ++r) {
      ends[2 * (r - g0)] = {m->position_corner[rec[r].corner], r};
      ends[2 * (r - g0) + 1] = {m->position_corner[m->next_corner[rec[r].corner]], r};
    }
    const uint32_t ne = 2 * edges;
    std::sort(ends, ends + ne, [](const EndEntry& x, const EndEntry& y) {
      return x.vertex < y.vertex || (x.vertex == y.vertex && x.record < y.record);
    });
    // The entries [lo, hi) of one vertex. A count of 2 means the border passes straight through, 1
    // that it ends there, and more that it branches.
    const auto range = [&](uint32_t v, uint32_t* lo, uint32_t* hi) {
      const EndEntry key{v, 0};
      const auto less = [](const EndEntry& x, const EndEntry& y) { return x.vertex < y.vertex; };
      *lo = uint32_t(std::lower_bound(ends, ends + ne, key, less) - ends);
      *hi = uint32_t(std::upper_bound(ends, ends + ne, key, less) - ends);
    };
    const auto other_end = [&](uint32_t r, uint32_t v) {
      const uint32_t v0 = m->position_corner[rec[r].corner];
      return v0 == v ? m->position_corner[m->next_corner[rec[r].corner]] : v0;
    };
    // The first sweep starts only where a border ends or branches, so an open run is walked from
    // its end and not from its middle. The second may start anywhere, as a plain loop has no such
    // vertex.
    for (uint32_t sweep = 0; ok && sweep < 2; ++sweep) {
      for (uint32_t i = 0; ok && i < ne;) {
        uint32_t lo, hi;
        const uint32_t g = ends[i].vertex;
        range(g, &lo, &hi);
        i = hi;
        if (sweep == 0 && hi - lo == 2) continue;
        for (uint32_t j = lo; ok && j < hi; ++j) {
          uint32_t e = ends[j].record;
          if (used[e - g0]) continue;
          uint32_t l = 0, cur = g;
          verts[0] = g;
          for (;;) {
            used[e - g0] = 1, path[l++] = e;
            cur = other_end(e, cur);
            verts[l] = cur;
            if (cur == g) break;
            uint32_t clo, chi;
            range(cur, &clo, &chi);
            if (chi - clo != 2) break;
            // Two edges meet here and e is one of them, so the walk goes on along the other.
            const uint32_t next = ends[clo].record == e ? ends[clo + 1].record : ends[clo].record;
            if (used[next - g0]) break;
            e = next;
          }
          if (cur != g) {
            if (l >= kMinOpenChain) ok = Reroute_chain(&p, a, b, rec, path, verts, l, 1);
          } else if (sweep == 1 && l >= kMinLoop) {
            // A path from a vertex to itself would be empty, so a loop is cut into two runs with
            // distinct ends: 13 edges become 6 and 7.
            const uint32_t h = l / 2;
            ok = Reroute_chain(&p, a, b, rec, path, verts, h, 2) &&
                 Reroute_chain(&p, a, b, rec, path + h, verts + h, l - h, 2);
          }
        }
      }
    }
    g0 = g1;
  }
  UvPath_scratch_free(&p);
  return ok;
}

}  // namespace brim
