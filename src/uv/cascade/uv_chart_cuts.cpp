// Welding, measuring and cutting one chart: UV vertices from the union-find,
// boundary loops and genus, the cuts that open handles and join holes to the
// outer border, and the slit of a cone-like chart.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "uv/analysis/uv_analysis.h"
#include "uv/cascade/uv_cascade.h"

namespace brim {

namespace {

// Turns a chart's seams into vertex numbers, measures its curvature and adds seams until it can be
// flattened. Welding comes first: it joins corners into UV vertices, which the other passes number
// through the index map. The cutting passes then build a graph of interior half-edges, run a
// shortest-path search from the boundary and mark seams along the resulting tree. Vertex numbers
// and graph stay as they were while seams are added, so several paths can be cut from one search,
// but the caller must weld again before the next pass.
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// This is -1.5 pi. A hole in flat ground turns by -2 pi, so holes above this limit sit in
// noticeably curved surroundings and need a cut.
constexpr double kFlatHoleTurning = -4.71238898038469;
constexpr double kTurningTie = 1e-9;
constexpr double kCreaseCos = 0.9659258262890683;  // cos(pi / 12)
constexpr double kSlitShare = 0.1;
constexpr uint64_t kDenseDualShare = 8;

template <typename T>
T* Alloc(uint64_t n) {
  // A request for zero items still asks for one, so a null result can be read as failure.
  return static_cast<T*>(Heap_alloc(sizeof(T) * (n ? n : 1)));
}

// Called once per corner by every pass over a chart: kept inline.
[[gnu::always_inline]] inline bool Interior(const UvMesh* m, uint32_t c, uint32_t chart) {
  const uint32_t t = m->twin[c];
  // The kUvNone test must come first, as the other terms index by t. A seam flag on either side is
  // enough to close the edge.
  return t != kUvNone && !m->seam[c] && !m->seam[t] && m->face_chart[m->corner_face[t]] == chart;
}

double Corner_angle(const UvMesh* m, uint32_t c) {
  if (m->corner_angle) return m->corner_angle[c];
  const int32_t* off = m->geometry->face_offsets.data;
  const uint32_t f = m->corner_face[c];
  return UvMesh_corner_angle(m, c, static_cast<uint32_t>(off[f]), static_cast<uint32_t>(off[f + 1]));
}

// Marking both sides keeps the edge's two corners in agreement; a mesh border has just the one.
// Cutting an edge twice changes nothing.
void Cut(UvMesh* m, uint32_t c) {
  m->seam[c] = 1;
  if (m->twin[c] != kUvNone) m->seam[m->twin[c]] = 1;
}

// The chart's UV vertices numbered in the index map (faces in order,
// corners in face order); the numbered roots are kept for the reset.
struct Numbering {
  uint32_t* index_map = nullptr;
  uint32_t* roots = nullptr;
  uint32_t count = 0;
  ~Numbering() {
    if (roots) {
      // Only the entries that were set are reset, so the cost follows the chart's size, not the
      // mesh's.
      for (uint32_t i = 0; i < count; ++i) index_map[roots[i]] = kUvNone;
      Heap_free(roots);
    }
  }
  // Needs a welded union-find and an index map holding kUvNone at the chart's roots. The
  // union-find must not be welded again while the numbering lives, since lookups go through its
  // roots.
  bool make(const UvMesh* m, const uint32_t* faces, uint32_t n, uint32_t* uf, uint32_t* map, uint64_t corners) {
    index_map = map;
    roots = Alloc<uint32_t>(corners);
    if (!roots) return false;
    const int32_t* off = m->geometry->face_offsets.data;
    for (uint32_t i = 0; i < n; ++i) {
      for (int32_t c = off[faces[i]]; c < off[faces[i] + 1]; ++c) {
        const uint32_t r = UvUnionFind_find(uf, static_cast<uint32_t>(c));
        // Numbers follow first sight: corners with roots 5, 5, 9 get vertices 0, 0, 1.
        if (map[r] == kUvNone) map[r] = count, roots[count++] = r;
      }
    }
    return true;
  }
  uint32_t of(uint32_t* uf, uint32_t c) const { return index_map[UvUnionFind_find(uf, c)]; }
};

uint64_t Corner_total(const UvMesh* m, const uint32_t* faces, uint32_t count) {
  const int32_t* off = m->geometry->face_offsets.data;
  uint64_t n = 0;
  for (uint32_t i = 0; i < count; ++i) n += static_cast<uint64_t>(off[faces[i] + 1] - off[faces[i]]);
  return n;
}

// Interior half-edges per start vertex in compressed rows, with the
// Dijkstra state over them: ties towards the lower vertex.
struct PathGraph {
  uint32_t n = 0;
  uint32_t* row = nullptr;    // n + 1
  // A listed half-edge with what the search reads of it, side by side:
  // the search visits vertices far apart in their numbering.
  struct Arc {
    double cost;
    uint32_t to;    // end vertex
    uint32_t edge;  // the half-edge's corner
  };
  Arc* arcs = nullptr;
  double* dist = nullptr;
  uint32_t* pred = nullptr;   // half-edge into the vertex, kUvNone at sources
  struct Entry {
    double key;  // the vertex's distance when queued or lowered
    uint32_t v;
  };
  Entry* heap = nullptr;
  // Heap slot of each vertex, kUvNone when it is not queued. It lets a lowered distance move its
  // entry instead of adding a second one.
  uint32_t* pos = nullptr;
  ~PathGraph() {
    Heap_free(row), Heap_free(arcs), Heap_free(dist), Heap_free(pred), Heap_free(heap), Heap_free(pos);
  }
};

// Lists the arcs in two passes, one to count and one to fill. It leaves dist and pred unset: the
// caller chooses the sources before running the search. An interior edge appears once from each of
// its two faces, so paths can follow it both ways.
template <typename Weight>
bool Path_graph_build(PathGraph* g, const UvMesh* m, const uint32_t* faces, uint32_t count, uint32_t* uf,
                      const Numbering& num, uint32_t chart, Weight weight) {
  const int32_t* off = m->geometry->face_offsets.data;
  const uint32_t n = num.count;
  const uint64_t h = Corner_total(m, faces, count);
  g->n = n;
  g->row = static_cast<uint32_t*>(Heap_calloc(n + 1, sizeof(uint32_t)));
  g->arcs = Alloc<PathGraph::Arc>(h);
  g->dist = Alloc<double>(n);
  g->pred = Alloc<uint32_t>(n);
  g->heap = Alloc<PathGraph::Entry>(n);
  g->pos = Alloc<uint32_t>(n);
  if (!g->row || !g->arcs || !g->dist || !g->pred || !g->heap || !g->pos) return false;
  // The start vertex of each listed corner (kUvNone off the interior),
  // found by the counting pass and read again by the filling pass.
  uint32_t* start = Alloc<uint32_t>(h);
  if (!start) return false;
  uint64_t x = 0;
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t cc = off[faces[i]]; cc < off[faces[i] + 1]; ++cc, ++x) {
      const uint32_t c = static_cast<uint32_t>(cc);
      // The interior test is taken once, here, so seams added later do not remove arcs.
      start[x] = Interior(m, c, chart) ? num.of(uf, c) : kUvNone;
      // Counting one place ahead lets the prefix sum below yield row starts: counts 2, 0, 3 become
      // 0, 2, 2, 5.
      if (start[x] != kUvNone) ++g->row[start[x] + 1];
    }
  }
  for (uint32_t v = 0; v < n; ++v) g->row[v + 1] += g->row[v];
  uint32_t* fill = g->pos;  // scratch before the search
  for (uint32_t v = 0; v < n; ++v) fill[v] = g->row[v];
  x = 0;
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t cc = off[faces[i]]; cc < off[faces[i] + 1]; ++cc, ++x) {
      if (start[x] == kUvNone) continue;
      const uint32_t c = static_cast<uint32_t>(cc);
      // fill holds the next free place in each row, so arcs within a row keep the order of the
      // faces.
      const uint32_t k = fill[start[x]]++;
      g->arcs[k] = PathGraph::Arc{weight(c), num.of(uf, m->next_corner[c]), c};
    }
  }
  Heap_free(start);
  return true;
}

inline bool Before(const double* d, uint32_t a, uint32_t b) { return d[a] < d[b] || (d[a] == d[b] && a < b); }

// Dijkstra from the vertices whose distance the caller set to 0 (all
// others DBL_MAX, pred kUvNone). Before is a total order, so the pop order
// and with it every distance and tree edge do not depend on the queue.
void Path_graph_run(PathGraph* g) {
  using Entry = PathGraph::Entry;
  uint32_t size = 0;
  double* d = g->dist;
  Entry* heap = g->heap;
  uint32_t* pos = g->pos;
  const auto before = [](const Entry& a, const Entry& b) { return a.key < b.key || (a.key == b.key && a.v < b.v); };
  // Shifts entries down and writes e once at the end. It serves both new entries, starting at the
  // last slot, and lowered ones, starting where they stand.
  const auto up = [&](uint32_t i, Entry e) {
    while (i > 0) {
      const uint32_t p = (i - 1) / 2;
      if (!before(e, heap[p])) break;
      heap[i] = heap[p], pos[heap[i].v] = i, i = p;
    }
    heap[i] = e, pos[e.v] = i;
  };
  // Refills the root after a pop. The caller has already reduced size, so the entry being moved no
  // longer counts as a child.
  const auto down = [&](Entry e) {
    uint32_t i = 0;
    for (;;) {
      const uint32_t l = 2 * i + 1;
      if (l >= size) break;
      uint32_t ch = l;
      if (l + 1 < size && before(heap[l + 1], heap[l])) ch = l + 1;
      if (!before(heap[ch], e)) break;
      heap[i] = heap[ch], pos[heap[i].v] = i, i = ch;
    }
    heap[i] = e, pos[e.v] = i;
  };
  for (uint32_t v = 0; v < g->n; ++v) pos[v] = kUvNone;
  for (uint32_t v = 0; v < g->n; ++v)
    if (d[v] == 0) up(size++, Entry{0.0, v});
  while (size > 0) {
    const uint32_t t = heap[0].v;
    const double dt = d[t];
    // Costs are lengths times positive weights, so a popped vertex cannot be improved and does not
    // return to the queue.
    pos[t] = kUvNone;
    if (--size > 0) down(heap[size]);
    for (uint32_t k = g->row[t]; k < g->row[t + 1]; ++k) {
      const PathGraph::Arc& arc = g->arcs[k];
      const uint32_t w = arc.to;
      const double nd = dt + arc.cost;
      // Only a strict improvement passes: on equal distances the first tree edge stays, sources at
      // 0 keep pred kUvNone, and a NaN cost is ignored.
      if (!(d[w] > nd)) continue;
      d[w] = nd, g->pred[w] = arc.edge;
      if (pos[w] == kUvNone) {
        // w leaves the queue a few hundred pops from now; its half-edges
        // lie elsewhere in memory, so ask for them while it waits.
        __builtin_prefetch(g->arcs + g->row[w]);
        up(size++, Entry{nd, w});
      } else {
        up(pos[w], Entry{nd, w});
      }
    }
  }
}

// Cuts the tree path from v back to a source; at most n steps.
void Cut_path(UvMesh* m, const PathGraph* g, uint32_t* uf, const Numbering& num, uint32_t v) {
  // The half-edge stored for v starts at the vertex before it, so numbering its corner steps one
  // vertex closer to the source.
  for (uint32_t steps = 0; steps < g->n && g->pred[v] != kUvNone; ++steps) {
    const uint32_t c = g->pred[v];
    Cut(m, c);
    v = num.of(uf, c);
  }
}

// Both read once per listed half-edge of a path graph: kept inline.
[[gnu::always_inline]] inline double Edge_length(const UvMesh* m, uint32_t c) {
  return m->edge_length ? m->edge_length[c] : UvMesh_edge_length(m, c);
}

[[gnu::always_inline]] inline double Crease_weight(const UvMesh* m, uint32_t c, double convex_gain, double concave_gain,
                                                   double floor, double threshold) {
  const uint32_t f = m->corner_face[c], o = m->corner_face[m->twin[c]];
  const double* n0 = m->face_normal + 3 * f;
  const double* n1 = m->face_normal + 3 * o;
  const double* c0 = m->face_centroid + 3 * f;
  const double* c1 = m->face_centroid + 3 * o;
  // One minus the cosine of the fold: 0 for coplanar faces, 1 for a right angle.
  const double delta = 1 - (n0[0] * n1[0] + n0[1] * n1[1] + n0[2] * n1[2]);
  // Positive when the normals spread apart in the direction the centroids do. For a box's top and
  // side with centroids and normals (0, 0, 1) and (1, 0, 0) it is 2, a convex edge.
  const double convex = (c1[0] - c0[0]) * (n1[0] - n0[0]) + (c1[1] - c0[1]) * (n1[1] - n0[1]) +
                        (c1[2] - c0[2]) * (n1[2] - n0[2]);
  if (!(delta > threshold)) return 1;
  if (convex > 0) return 1 + convex_gain * delta;
  // The floor keeps the weight positive, as the search requires. A concave right angle with gain 3
  // and floor 0.2 would give -2 and gets 0.2.
  return Uv_fmax(floor, 1 - concave_gain * delta);
}

// The shared state of the disc cut and the handle cut.
struct DiscData {
  UvMesh* m;
  const uint32_t* faces;
  uint32_t count;
  uint32_t chart;
  uint32_t* uf;
  Numbering* num;
  uint32_t* boundary;  // per vertex: its boundary half-edge or kUvNone
};

// Dual union-find nodes of the chart's faces. Which node a face gets does
// not matter, only which faces are joined: a chart that holds a good share
// of the mesh looks its faces up in a table over all faces, a small one in
// a hash table over its own.
struct DualTable {
  uint32_t* keys = nullptr;
  uint32_t* parent = nullptr;
  uint32_t* node_of = nullptr;  // per mesh face, when dense
  uint32_t nodes = 0;
  uint64_t mask = 0;
  ~DualTable() { Heap_free(keys), Heap_free(parent), Heap_free(node_of); }
  bool init(uint32_t faces, uint32_t mesh_faces) {
    // A chart of 100 faces uses the direct table in a mesh of 800 faces and the hash table in one
    // of 801.
    if (uint64_t{faces} * kDenseDualShare >= mesh_faces) {
      node_of = Alloc<uint32_t>(mesh_faces);
      parent = Alloc<uint32_t>(mesh_faces);  // room for any face of the mesh
      if (!node_of || !parent) return false;
      std::memset(node_of, 0xFF, sizeof(uint32_t) * mesh_faces);
      return true;
    }
    // A power of two lets the mask replace a modulo, and at least twice as many slots as faces
    // means a probe reaches an empty one. 100 faces get 256 slots.
    uint64_t cap = 16;
    while (cap < 2ull * faces) cap <<= 1;
    keys = Alloc<uint32_t>(cap);
    parent = Alloc<uint32_t>(cap);
    if (!keys || !parent) return false;
    std::memset(keys, 0xFF, sizeof(uint32_t) * cap);
    mask = cap - 1;
    return true;
  }
  // Creates the face's node on first use as its own parent, so parent entries are valid only for
  // nodes handed out here. In the hash table the slot's position is the node number.
  uint32_t slot(uint32_t face) {
    if (node_of) {
      uint32_t& s = node_of[face];
      if (s == kUvNone) s = nodes, parent[nodes] = nodes, ++nodes;
      return s;
    }
    uint64_t i = SplitMix64_mix(face) & mask;
    while (keys[i] != kUvNone && keys[i] != face) i = (i + 1) & mask;
    if (keys[i] == kUvNone) keys[i] = face, parent[i] = static_cast<uint32_t>(i);
    return static_cast<uint32_t>(i);
  }
  uint32_t find(uint32_t s) {
    while (parent[s] != s) parent[s] = parent[parent[s]], s = parent[s];
    return s;
  }
};

// Splits the edges between two trees: the shortest-path tree over vertices, and a tree over faces
// built from edges the first one does not use. An edge left over by both closes a loop that does
// not bound a patch. A connected closed chart has two such edges per handle; one with K boundary
// loops has K - 1 more, so the cuts join its holes as well.
int Cut_handles(const DiscData& dd) {
  UvMesh* m = dd.m;
  const Numbering& num = *dd.num;
  PathGraph g;
  if (!Path_graph_build(&g, m, dd.faces, dd.count, dd.uf, num, dd.chart, [m](uint32_t c) { return Edge_length(m, c); }))
    return 0;
  bool any_source = false;
  for (uint32_t v = 0; v < g.n; ++v) {
    g.pred[v] = kUvNone;
    g.dist[v] = dd.boundary[v] != kUvNone ? 0 : DBL_MAX;
    any_source = any_source || dd.boundary[v] != kUvNone;
  }
  // A closed chart has no boundary to start from, so vertex 0 serves as the root.
  if (!any_source && g.n > 0) g.dist[0] = 0;
  Path_graph_run(&g);
  DualTable dual;
  if (!dual.init(dd.count, m->face_count)) return 0;
  const int32_t* off = m->geometry->face_offsets.data;
  const uint64_t h = Corner_total(m, dd.faces, dd.count);
  uint32_t* handles = Alloc<uint32_t>(h);
  if (!handles) return 0;
  uint32_t found = 0;
  for (uint32_t i = 0; i < dd.count; ++i) {
    for (int32_t cc = off[dd.faces[i]]; cc < off[dd.faces[i] + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc);
      if (!Interior(m, c, dd.chart) || m->twin[c] < c) continue;
      const uint32_t t = m->twin[c];
      const uint32_t a = num.of(dd.uf, c), b = num.of(dd.uf, m->next_corner[c]);
      // The edge belongs to the path tree when either of its half-edges is the one leading into
      // one of its ends.
      const auto tree = [&](uint32_t v) { return g.pred[v] == c || g.pred[v] == t; };
      if (tree(a) || tree(b)) continue;
      const uint32_t x = dual.find(dual.slot(m->corner_face[c])), y = dual.find(dual.slot(m->corner_face[t]));
      // The two faces are already connected without crossing this edge, so crossing it would close
      // a loop.
      if (x == y) {
        handles[found++] = c;
      } else if (x < y) {
        dual.parent[y] = x;
      } else {
        dual.parent[x] = y;
      }
    }
  }
  // Cutting waits until the scan is over, because the scan's interior test reads the same seam
  // flags.
  for (uint32_t k = 0; k < found; ++k) {
    const uint32_t c = handles[k];
    const uint32_t a = num.of(dd.uf, c), b = num.of(dd.uf, m->next_corner[c]);
    Cut(m, c);
    // The leftover edge alone is not a full cut; the paths from both its ends back to the sources
    // complete it.
    Cut_path(m, &g, dd.uf, num, a);
    Cut_path(m, &g, dd.uf, num, b);
  }
  Heap_free(handles);
  return found > 0 ? 2 : 0;
}

}  // namespace

void UvChart_weld_uv_vertices(const UvMesh* m, const uint32_t* faces, uint32_t count, uint32_t* uf) {
  const int32_t* off = m->geometry->face_offsets.data;
  // Each corner is reset before any join, which is what lets this run again after new seams were
  // cut.
  for (uint32_t i = 0; i < count; ++i)
    for (int32_t c = off[faces[i]]; c < off[faces[i] + 1]; ++c) uf[c] = static_cast<uint32_t>(c);
  if (count == 0) return;
  const uint32_t chart = m->face_chart[faces[0]];
  const auto join = [uf](uint32_t a, uint32_t b) {
    a = UvUnionFind_find(uf, a), b = UvUnionFind_find(uf, b);
    // The lower corner becomes the root, so a vertex's root is its lowest corner whatever the
    // order of joins.
    if (a < b) uf[b] = a;
    if (b < a) uf[a] = b;
  };
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t cc = off[faces[i]]; cc < off[faces[i] + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc), o = m->twin[c];
      if (o == kUvNone || o < c || !Interior(m, c, chart)) continue;
      // The twin runs the other way, so c shares its vertex with the corner after o, and the
      // corner after c shares its vertex with o.
      join(c, m->next_corner[o]);
      join(m->next_corner[c], o);
    }
  }
}

// Needs a welded union-find. The outputs are cleared first, so an empty chart or a failed
// allocation reports zeros.
double UvChart_measure(const UvMesh* m, const uint32_t* faces, uint32_t count, uint32_t* uf, uint32_t* map,
                       double* area, double* boundary_length, double* cell_curvature) {
  if (area) *area = 0;
  if (boundary_length) *boundary_length = 0;
  if (cell_curvature) *cell_curvature = 0;
  if (count == 0) return 0;
  const int32_t* off = m->geometry->face_offsets.data;
  const uint32_t chart = m->face_chart[faces[0]];
  Numbering num;
  if (!num.make(m, faces, count, uf, map, Corner_total(m, faces, count))) return 0;
  const uint32_t n = num.count;
  double* sum = static_cast<double*>(Heap_calloc(n, sizeof(double)));
  uint8_t* border = static_cast<uint8_t*>(Heap_calloc(n, 1));
  uint32_t* cell = Alloc<uint32_t>(n);
  if (!sum || !border || !cell) {
    Heap_free(sum), Heap_free(border), Heap_free(cell);
    return 0;
  }
  double A = 0, L = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    A += m->face_area[f];
    for (int32_t cc = off[f]; cc < off[f + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc), v = num.of(uf, c);
      sum[v] += Corner_angle(m, c);
      // A vertex touching several cells counts for the cell of whichever of its faces comes last.
      cell[v] = m->cell_ids ? m->cell_ids[f] : 0;
      if (!Interior(m, c, chart)) {
        // Both ends are marked, since border vertices have no full turn to compare with and stay
        // out of the deficit.
        border[v] = 1, border[num.of(uf, m->next_corner[c])] = 1;
        L += Edge_length(m, c);
      }
    }
  }
  double D = 0;
  // Three right angles at a cube corner sum to 1.5 pi and leave a deficit of pi / 2; a saddle
  // gives a negative one.
  for (uint32_t v = 0; v < n; ++v)
    if (!border[v]) D += kTwoPi - sum[v];
  if (cell_curvature && m->cell_ids && m->cell_count > 0) {
    // If this allocation fails, only the cell figure stays 0; the other results are still
    // returned.
    double* per = static_cast<double*>(Heap_calloc(m->cell_count, sizeof(double)));
    if (per) {
      for (uint32_t v = 0; v < n; ++v)
        if (!border[v] && cell[v] < m->cell_count) per[cell[v]] += kTwoPi - sum[v];
      double G = 0;
      // Signs cancel within a cell but not between cells: deficits 0.3 and -0.3 give 0 in one cell
      // and 0.6 in two. Fine noise drops out while opposed large bends still count.
      for (uint32_t k = 0; k < m->cell_count; ++k) G += std::fabs(per[k]);
      *cell_curvature = G;
      Heap_free(per);
    }
  }
  Heap_free(sum), Heap_free(border), Heap_free(cell);
  if (area) *area = A;
  if (boundary_length) *boundary_length = L;
  return D;
}

// Needs a freshly welded union-find. It classifies the chart by its boundary loops and genus, then
// either opens handles or joins curved holes to the outer loop, never both in one call.
int UvChart_cut_to_disc(UvMesh* m, const uint32_t* faces, uint32_t count, uint32_t* uf, uint32_t* map) {
  if (count == 0) return 0;
  const int32_t* off = m->geometry->face_offsets.data;
  const uint32_t chart = m->face_chart[faces[0]];
  const uint64_t H = Corner_total(m, faces, count);
  Numbering num;
  if (!num.make(m, faces, count, uf, map, H)) return 0;
  const uint32_t V = num.count;
  double* angle = static_cast<double*>(Heap_calloc(V, sizeof(double)));
  uint32_t* boundary = Alloc<uint32_t>(V);
  uint32_t* loop_of = Alloc<uint32_t>(V);
  struct Loop {
    uint32_t first;  // a boundary half-edge on it
    double turning, length;
  };
  // Loops share no vertices, so V entries are enough for any number of them.
  Loop* loops = Alloc<Loop>(V);
  const auto release = [&] { Heap_free(angle), Heap_free(boundary), Heap_free(loop_of), Heap_free(loops); };
  if (!angle || !boundary || !loop_of || !loops) {
    release();
    return 0;
  }
  for (uint32_t v = 0; v < V; ++v) boundary[v] = kUvNone, loop_of[v] = kUvNone;
  uint64_t B = 0;
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t cc = off[faces[i]]; cc < off[faces[i] + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc), v = num.of(uf, c);
      angle[v] += Corner_angle(m, c);
      if (Interior(m, c, chart)) continue;
      if (boundary[v] != kUvNone) {  // a pinched vertex
        release();
        return 0;
      }
      // With one outgoing boundary half-edge per vertex, this array doubles as the link for
      // walking a loop.
      boundary[v] = c;
      ++B;
    }
  }
  // Boundary loops and their turning.
  uint32_t K = 0;
  for (uint32_t s = 0; s < V; ++s) {
    if (boundary[s] == kUvNone || loop_of[s] != kUvNone) continue;
    Loop lp{boundary[s], 0, 0};
    uint32_t v = s;
    uint64_t steps = 0;
    do {
      // The walk must return to s through unvisited boundary vertices within B steps; anything
      // else is a broken boundary.
      if (loop_of[v] != kUvNone || boundary[v] == kUvNone || ++steps > B) {
        release();
        return 0;
      }
      loop_of[v] = K;
      // Turning adds up the exterior angles: a flat square gives 4 * (pi - pi / 2) = 2 pi, and
      // either rim of a straight cylinder gives 0.
      lp.turning += kPi - angle[v];
      lp.length += Edge_length(m, boundary[v]);
      v = num.of(uf, m->next_corner[boundary[v]]);
    } while (v != s);
    loops[K++] = lp;
  }
  // Interior edges occur twice in H and boundary edges once, so adding B makes each count twice. A
  // lone quad has (4 + 4) / 2 = 4 edges.
  const int64_t E = static_cast<int64_t>((H + B) / 2);
  // Twice the genus for a connected chart, from Euler's formula. A lone quad gives 4 - 1 - 1 - 4 +
  // 2 = 0; a torus of 16 quads with 16 vertices gives 32 - 16 - 0 - 16 + 2 = 2. Two separate discs
  // give -2 and are refused below.
  const int64_t g2 = E - static_cast<int64_t>(count) - K - static_cast<int64_t>(V) + 2;
  if (g2 >= 2 && g2 % 2 == 0) {
    const DiscData dd{m, faces, count, chart, uf, &num, boundary};
    const int r = Cut_handles(dd);
    release();
    return r;
  }
  if (K == 0 || g2 != 0) {
    release();
    return 0;
  }
  if (K == 1) {
    release();
    return 1;
  }
  // The outer border is the loop that turns most: in a flat ring it has 2 pi and the hole -2 pi.
  // When turnings tie, as on a cylinder, the longer loop wins.
  uint32_t outer = 0;
  for (uint32_t k = 1; k < K; ++k) {
    const double best = loops[outer].turning;
    if (loops[k].turning > best + kTurningTie ||
        (std::fabs(loops[k].turning - best) <= kTurningTie && loops[k].length > loops[outer].length))
      outer = k;
  }
  bool any = false;
  for (uint32_t k = 0; k < K; ++k) any = any || (k != outer && loops[k].turning > kFlatHoleTurning);
  if (!any) {
    release();
    return 1;
  }
  PathGraph g;
  const bool built = Path_graph_build(&g, m, faces, count, uf, num, chart, [m](uint32_t c) {
    // Cuts prefer concave creases and avoid convex ones: a right-angled convex edge costs 4 times
    // its length, a concave one 0.2 times. The threshold of -1 lets the weight apply to gentle
    // folds too.
    return Edge_length(m, c) * Crease_weight(m, c, 3, 3, 0.2, -1);
  });
  if (!built) {
    release();
    return 0;
  }
  // The whole outer loop is at distance 0, so each hole is joined to whichever point of it is
  // cheapest to reach.
  for (uint32_t v = 0; v < V; ++v) g.pred[v] = kUvNone, g.dist[v] = loop_of[v] == outer ? 0 : DBL_MAX;
  Path_graph_run(&g);
  int result = 2;
  for (uint32_t k = 0; k < K && result == 2; ++k) {
    if (k == outer || !(loops[k].turning > kFlatHoleTurning)) continue;
    uint32_t best = kUvNone;
    // Looks for the hole's vertex nearest the outer loop, with ties going to the lower number so
    // the cut does not vary.
    for (uint32_t v = 0; v < V; ++v)
      if (loop_of[v] == k && g.dist[v] != DBL_MAX && (best == kUvNone || Before(g.dist, v, best))) best = v;
    if (best == kUvNone) {
      result = 0;
      break;
    }
    Cut_path(m, &g, uf, num, best);
  }
  release();
  return result;
}

// Slits from the boundary to the vertex farthest from it, which on a cone-shaped chart lies near
// the tip, so the curvature there can open out. After a 1 the caller must weld again.
int UvChart_cut_curvature(UvMesh* m, const uint32_t* faces, uint32_t count, uint32_t* uf, uint32_t* map) {
  if (count == 0) return 0;
  const int32_t* off = m->geometry->face_offsets.data;
  const uint32_t chart = m->face_chart[faces[0]];
  Numbering num;
  if (!num.make(m, faces, count, uf, map, Corner_total(m, faces, count))) return 0;
  PathGraph g;
  const bool built = Path_graph_build(&g, m, faces, count, uf, num, chart, [m](uint32_t c) {
    // Concave creases sharper than 15 degrees are cheaper to cut along.
    const double w = Crease_weight(m, c, 0, 3, 0.3, 1 - kCreaseCos);
    return Edge_length(m, c) * (w > 1 ? 1.0 : w);
  });
  if (!built) return 0;
  for (uint32_t v = 0; v < g.n; ++v) g.pred[v] = kUvNone, g.dist[v] = DBL_MAX;
  double area = 0;
  for (uint32_t i = 0; i < count; ++i) {
    area += m->face_area[faces[i]];
    for (int32_t cc = off[faces[i]]; cc < off[faces[i] + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc);
      if (Interior(m, c, chart)) continue;
      // Both ends become sources, so the slit starts at whichever boundary vertex is nearest.
      g.dist[num.of(uf, c)] = 0, g.dist[num.of(uf, m->next_corner[c])] = 0;
    }
  }
  Path_graph_run(&g);
  uint32_t far = kUvNone;
  for (uint32_t v = 0; v < g.n; ++v)
    if (g.dist[v] != DBL_MAX && (far == kUvNone || g.dist[v] > g.dist[far])) far = v;
  // A chart without boundary reaches no vertex and gets 0. The length test skips slits too short
  // to matter: with area 4 the farthest vertex must be more than 0.2 away.
  if (far == kUvNone || !(g.dist[far] > kSlitShare * std::sqrt(area))) return 0;
  Cut_path(m, &g, uf, num, far);
  return 1;
}

}  // namespace brim
