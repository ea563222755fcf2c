// The micro-edge merge: clusters of edges much shorter than the reach of
// the nearby selected creases collapse into one vertex each, placed where
// the planes of its faces meet; faces, selection and crease map follow the
// merged vertices. A merge that would repeat a half-edge is undone and
// retried with the offending clusters pinned.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_grid.h"
#include "meshops/bevel/carve2/carve2_micro.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr double kCos10 = 0.984807753012208;
constexpr double kShort = 0.2;
constexpr double kNear = 1.5;
constexpr double kStraight = 0.9;
constexpr double kRidge = 0.001;
constexpr uint32_t kAttempts = 4;

struct Candidate {
  double length;
  uint32_t a, b;
};

double Reach(const Carve2State* s, uint32_t i) {
  const uint32_t e = Carve2KeyMap_find(&s->edges.map, Carve2_edge_key(s->selected_lo[i], s->selected_hi[i]));
  double cosine = 0;
  if (e != kCarve2None && s->edges.edge_faces[2 * e] >= 0 && s->edges.edge_faces[2 * e + 1] >= 0)
    cosine = Carve2_face_cosine(&s->mesh, static_cast<uint32_t>(s->edges.edge_faces[2 * e]),
                                static_cast<uint32_t>(s->edges.edge_faces[2 * e + 1]));
  const double half = std::sqrt(std::max(0.0, (std::min(cosine, 1.0) + 1) * 0.5));
  return std::fabs(s->selected_weight[i]) * s->options->width / (2 * std::max(0.25, half));
}

// Growable u32 / f64 list on the carve2 growth rule.
template <class T>
struct List {
  T* data = nullptr;
  uint32_t count = 0, capacity = 0;
  ~List() { Heap_free(data); }
  bool push(T v) {
    void* p = data;
    if (!Carve2_grow(&p, &capacity, static_cast<uint64_t>(count) + 1, sizeof(T))) return false;
    data = static_cast<T*>(p);
    data[count++] = v;
    return true;
  }
};

uint64_t PowerOfTwoAtLeast(uint64_t n) {
  uint64_t c = 16;
  while (c < n) c *= 2;
  return c;
}

// A map whose table has at least `slots` slots (made for slots / 2 keys).
int32_t MapWithSlots(Carve2KeyMap* map, uint64_t slots) { return Carve2KeyMap_init(map, slots / 2); }

}  // namespace

int32_t Carve2_merge_folds_selected(const Carve2State* s, uint32_t a, uint32_t b) {
  const Carve2Mesh* m = &s->mesh;
  const Carve2EdgeTable* t = &s->edges;
  for (int k = 0; k < 2; ++k) {
    const uint32_t c = k == 0 ? a : b, o = k == 0 ? b : a;
    const double* pc = m->positions + 3ull * c;
    const double* po = m->positions + 3ull * o;
    double in[3] = {pc[0] - po[0], pc[1] - po[1], pc[2] - po[2]};
    const double li = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
    for (double& x : in) x = li > kCarve2ZeroLength ? x / li : 0;
    for (uint32_t j = t->vertex_face_offsets[c]; j < t->vertex_face_offsets[c + 1]; ++j) {
      const uint32_t f = t->vertex_faces[j];
      const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
      for (uint32_t q = begin; q < end; ++q) {
        const uint32_t u = m->corner_vertices[q], w = m->corner_vertices[q + 1 < end ? q + 1 : begin];
        if (u != c && w != c) continue;
        const uint32_t d = u == c ? w : u;
        if (d == o || d == c) continue;
        if (Carve2KeyMap_find(&s->selected_map, Carve2_edge_key(c, d)) == kCarve2None) continue;
        const double* pd = m->positions + 3ull * d;
        double out[3] = {pd[0] - pc[0], pd[1] - pc[1], pd[2] - pc[2]};
        const double lo = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
        for (double& x : out) x = lo > kCarve2ZeroLength ? x / lo : 0;
        if (in[0] * out[0] + in[1] * out[1] + in[2] * out[2] > kStraight) return 1;
      }
    }
  }
  return 0;
}

int32_t Carve2_place_merged_vertices(Carve2Mesh* m, const uint32_t* parent, const uint32_t* cluster_size,
                                     const double* near_reach, uint32_t vertex_count) {
  HeapScope scope;
  auto* slot = scope.alloc_array<uint32_t>(vertex_count ? vertex_count : 1);
  if (!slot) return 0;
  uint32_t clusters = 0;
  for (uint32_t v = 0; v < vertex_count; ++v) slot[v] = kCarve2None;
  for (uint32_t v = 0; v < vertex_count; ++v)
    if (parent[v] == v && cluster_size[v] >= 2) slot[v] = clusters++;
  if (!clusters) return 1;
  // Per cluster: centroid 3, M 9, r 3, W 1, members 1.
  constexpr uint32_t kSum = 17;
  auto* sum = scope.calloc_array<double>(static_cast<uint64_t>(clusters) * kSum);
  if (!sum) return 0;
  for (uint32_t v = 0; v < vertex_count; ++v) {
    const uint32_t k = slot[parent[v]];
    if (k == kCarve2None) continue;
    double* c = sum + static_cast<uint64_t>(k) * kSum;
    for (int i = 0; i < 3; ++i) c[i] += m->positions[3ull * v + i];
    c[16] += 1;
  }
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept) continue;
    const Carve2Vec nn = Carve2Mesh_face_normal(m, f);
    const double len = std::sqrt(nn.x * nn.x + nn.y * nn.y + nn.z * nn.z);
    const double area = len / 2;
    if (!(area > 0)) continue;
    const double n[3] = {nn.x / len, nn.y / len, nn.z / len};
    const double* q = m->positions + 3ull * m->corner_vertices[m->face_offsets[f]];
    const double nq = n[0] * q[0] + n[1] * q[1] + n[2] * q[2];
    for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c) {
      const uint32_t v = m->corner_vertices[c];
      if (v >= vertex_count) continue;
      const uint32_t k = slot[parent[v]];
      if (k == kCarve2None) continue;
      double* acc = sum + static_cast<uint64_t>(k) * kSum;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) acc[3 + 3 * i + j] += area * n[i] * n[j];
      for (int i = 0; i < 3; ++i) acc[12 + i] += area * n[i] * nq;
      acc[15] += area;
    }
  }
  for (uint32_t v = 0; v < vertex_count; ++v) {
    if (slot[v] == kCarve2None || parent[v] != v) continue;
    const double* acc = sum + static_cast<uint64_t>(slot[v]) * kSum;
    const double c[3] = {acc[0] / acc[16], acc[1] / acc[16], acc[2] / acc[16]};
    const double lambda = acc[15] > 0 ? kRidge * acc[15] : kRidge;
    double a[9], x[3];
    for (int i = 0; i < 9; ++i) a[i] = acc[3 + i];
    for (int i = 0; i < 3; ++i) {
      a[4 * i] += lambda;
      x[i] = acc[12 + i] + lambda * c[i];
    }
    bool use = Carve2_solve(a, x, 3) != 0;
    if (use) {
      const double d = std::sqrt((x[0] - c[0]) * (x[0] - c[0]) + (x[1] - c[1]) * (x[1] - c[1]) +
                                 (x[2] - c[2]) * (x[2] - c[2]));
      use = d <= kShort * near_reach[v];
    }
    for (int i = 0; i < 3; ++i) m->positions[3ull * v + i] = use ? x[i] : c[i];
  }
  return 1;
}

int32_t Carve2Mesh_remap_vertices(Carve2Mesh* m, const uint32_t* parent) {
  const uint32_t faces = m->face_count;
  List<uint32_t> vs;
  List<int32_t> srcs;
  for (uint32_t f = 0; f < faces; ++f) {
    if (m->face_states[f] != kCarve2Kept) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    bool changes = false;
    for (uint32_t c = begin; c < end && !changes; ++c) changes = parent[m->corner_vertices[c]] != m->corner_vertices[c];
    if (!changes) continue;
    vs.count = srcs.count = 0;
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t v = parent[m->corner_vertices[c]];
      if (vs.count && vs.data[vs.count - 1] == v) continue;
      if (!vs.push(v) || !srcs.push(m->corner_sources[c])) return 0;
    }
    while (vs.count > 1 && vs.data[vs.count - 1] == vs.data[0]) {
      --vs.count;
      --srcs.count;
    }
    // Room for every piece first, so that the face is either replaced whole or left.
    if (!Carve2Mesh_reserve(m, vs.count, vs.count)) return 0;
    m->face_states[f] = kCarve2Deleted;
    while (vs.count > 2) {
      bool found = false;
      for (uint32_t i = 0; i < vs.count && !found; ++i)
        for (uint32_t j = i + 1; j < vs.count; ++j) {
          if (vs.data[i] != vs.data[j]) continue;
          found = true;
          if (j - i > 2 &&
              Carve2Mesh_add_face(m, vs.data + i, j - i, 0, srcs.data + i, kCarve2None, kCarve2Kept) == kCarve2None)
            return 0;
          std::memmove(vs.data + i, vs.data + j, sizeof(uint32_t) * (vs.count - j));
          std::memmove(srcs.data + i, srcs.data + j, sizeof(int32_t) * (vs.count - j));
          vs.count -= j - i;
          srcs.count -= j - i;
          break;
        }
      if (!found) {
        if (Carve2Mesh_add_face(m, vs.data, vs.count, 0, srcs.data, kCarve2None, kCarve2Kept) == kCarve2None) return 0;
        break;
      }
    }
  }
  return 1;
}

namespace {

// The stage's working set. It lives for the whole stage, and its maps, grid
// and mesh copy are freed in the reverse of the order they were made.
struct Merge {
  Carve2State* s;
  Carve2Mesh* m;
  const Carve2EdgeTable* t;
  uint32_t nv;
  HeapScope* scope;
  // The network: the selected edges, then the creases grown from them.
  List<uint32_t> net_lo, net_hi;
  List<double> net_reach;
  double largest = 0;
  uint8_t* short_end = nullptr;
  Carve2KeyMap net_map{};
  Carve2SegmentGrid grid{};
  double* near_distance = nullptr;
  double* near_reach = nullptr;
  List<Candidate> candidates;
  Carve2KeyMap creases{};
  Carve2Mesh copy{};
  uint32_t* parent = nullptr;
  uint32_t* size = nullptr;
  double* box = nullptr;
  uint8_t* pinned = nullptr;
  uint8_t* bad_root = nullptr;

  Merge(Carve2State* state, HeapScope* heap)
      : s(state), m(&state->mesh), t(&state->edges), nv(state->mesh.vertex_count), scope(heap) {}
  ~Merge() {
    Carve2Mesh_free(&copy);
    Carve2KeyMap_free(&creases);
    Carve2SegmentGrid_free(&grid);
    Carve2KeyMap_free(&net_map);
  }
};

// The selection over the merged roots, installed only when all of it was made.
struct Remapped {
  uint32_t* lo;
  uint32_t* hi;
  float* weight;
  Carve2KeyMap selected;
  uint32_t count;
  Carve2KeyMap creases;
};

double EdgeLength(const Carve2Mesh* m, uint32_t a, uint32_t b) {
  const double* pa = m->positions + 3ull * a;
  const double* pb = m->positions + 3ull * b;
  return std::sqrt((pa[0] - pb[0]) * (pa[0] - pb[0]) + (pa[1] - pb[1]) * (pa[1] - pb[1]) +
                   (pa[2] - pb[2]) * (pa[2] - pb[2]));
}

// The reach of every selected edge opens the network; false when there is
// no positive reach.
bool Reaches(Merge& w) {
  const Carve2State* s = w.s;
  for (uint32_t i = 0; i < s->selected_count; ++i) {
    const double r = Reach(s, i);
    w.largest = std::max(w.largest, r);
    if (!w.net_lo.push(s->selected_lo[i]) || !w.net_hi.push(s->selected_hi[i]) || !w.net_reach.push(r)) return false;
  }
  return w.largest > 0;
}

// Only an edge shorter than a fifth of the largest reach can be a
// candidate, and only its ends need their nearest network edge: the rest
// of the stage is skipped when there is none.
bool MarkShortEnds(Merge& w) {
  const Carve2EdgeTable* t = w.t;
  w.short_end = w.scope->calloc_array<uint8_t>(w.nv ? w.nv : 1);
  if (!w.short_end) return false;
  bool any_short = false;
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    const uint32_t a = t->edge_vertices[2 * e], b = t->edge_vertices[2 * e + 1];
    const double length = EdgeLength(w.m, a, b);
    if (!(length < kShort * w.largest)) continue;
    w.short_end[a] = w.short_end[b] = 1;
    any_short = true;
  }
  return any_short;
}

// The network grows from the selected edges along creases of more than 10
// degrees, each new edge taking the reach of the edge it grew from.
bool GrowNetwork(Merge& w) {
  const Carve2State* s = w.s;
  const Carve2Mesh* m = w.m;
  const Carve2EdgeTable* t = w.t;
  struct Front {
    uint32_t vertex;
    double reach;
  };
  List<Front> frontier;
  if (!MapWithSlots(&w.net_map, PowerOfTwoAtLeast(4ull * s->selected_count + 48))) return false;
  for (uint32_t i = 0; i < s->selected_count; ++i) {
    if (!frontier.push({s->selected_lo[i], w.net_reach.data[i]}) ||
        !frontier.push({s->selected_hi[i], w.net_reach.data[i]}))
      return false;
    if (!Carve2KeyMap_insert(&w.net_map, Carve2_edge_key(s->selected_lo[i], s->selected_hi[i]), i)) return false;
  }
  for (uint32_t k = 0; k < frontier.count; ++k) {
    const uint32_t v = frontier.data[k].vertex;
    const double reach = frontier.data[k].reach;
    for (uint32_t j = t->vertex_face_offsets[v]; j < t->vertex_face_offsets[v + 1]; ++j) {
      const uint32_t f = t->vertex_faces[j];
      const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
      for (uint32_t c = begin; c < end; ++c) {
        const uint32_t a = m->corner_vertices[c], b = m->corner_vertices[c + 1 < end ? c + 1 : begin];
        if (a != v && b != v) continue;
        const uint32_t e = t->corner_edges[c];
        if (e == kCarve2None || t->edge_face_counts[e] != 2) continue;
        const uint64_t key = Carve2_edge_key(a, b);
        if (Carve2KeyMap_find(&w.net_map, key) != kCarve2None) continue;
        const double cosine = Carve2_face_cosine(m, static_cast<uint32_t>(t->edge_faces[2 * e]),
                                                 static_cast<uint32_t>(t->edge_faces[2 * e + 1]));
        if (!(cosine <= kCos10)) continue;
        if (!Carve2KeyMap_insert(&w.net_map, key, w.net_lo.count)) return false;
        if (!w.net_lo.push(a < b ? a : b) || !w.net_hi.push(a < b ? b : a) || !w.net_reach.push(reach)) return false;
        if (!frontier.push({a == v ? b : a, reach})) return false;
      }
    }
  }
  return true;
}

// The nearest network edge of every short edge's end: its distance and
// reach (1e300 and 0 elsewhere).
bool NearestNetworkEdges(Merge& w) {
  const Carve2Mesh* m = w.m;
  const uint32_t nv = w.nv;
  if (!Carve2SegmentGrid_build(m, w.net_lo.data, w.net_hi.data, w.net_lo.count, &w.grid, w.largest)) return false;
  w.near_distance = w.scope->alloc_array<double>(nv ? nv : 1);
  w.near_reach = w.scope->alloc_array<double>(nv ? nv : 1);
  if (!w.near_distance || !w.near_reach) return false;
  for (uint32_t v = 0; v < nv; ++v) {
    int32_t seg = -1;
    w.near_distance[v] = w.short_end[v] ? Carve2SegmentGrid_nearest(m, w.net_lo.data, w.net_hi.data, &w.grid,
                                                                    m->positions + 3ull * v, &seg)
                                        : 1e300;
    w.near_reach[v] = seg >= 0 ? w.net_reach.data[seg] : 0;
  }
  return true;
}

// The edges short beside their nearest reach with both ends near the
// network, shortest first; false when there is none.
bool CollectCandidates(Merge& w) {
  const Carve2State* s = w.s;
  const Carve2EdgeTable* t = w.t;
  const double* near_distance = w.near_distance;
  const double* near_reach = w.near_reach;
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    const uint32_t a = t->edge_vertices[2 * e], b = t->edge_vertices[2 * e + 1];
    const double mreach = std::min(near_reach[a], near_reach[b]);
    if (!(mreach > 0)) continue;
    const double length = EdgeLength(w.m, a, b);
    if (!(length < kShort * mreach)) continue;
    if (!(near_distance[a] <= kNear * near_reach[a]) || !(near_distance[b] <= kNear * near_reach[b])) continue;
    if (Carve2KeyMap_find(&s->selected_map, Carve2_edge_key(a, b)) != kCarve2None && Carve2_merge_folds_selected(s, a, b))
      continue;
    if (!w.candidates.push({length, a, b})) return false;
  }
  if (!w.candidates.count) return false;
  std::sort(w.candidates.data, w.candidates.data + w.candidates.count, [](const Candidate& x, const Candidate& y) {
    if (x.length != y.length) return x.length < y.length;
    return x.a != y.a ? x.a < y.a : x.b < y.b;
  });
  return true;
}

// The creases before the merge (built once there are candidates), installed
// only when the merge stands.
bool CollectCreases(Merge& w) {
  const Carve2State* s = w.s;
  const Carve2EdgeTable* t = w.t;
  if (!Carve2KeyMap_init(&w.creases, 256)) return false;
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    if (t->edge_face_counts[e] != 2) continue;
    const uint64_t key = Carve2_edge_key(t->edge_vertices[2 * e], t->edge_vertices[2 * e + 1]);
    if (Carve2KeyMap_find(&s->selected_map, key) != kCarve2None) continue;
    if (Carve2_face_cosine(w.m, static_cast<uint32_t>(t->edge_faces[2 * e]),
                           static_cast<uint32_t>(t->edge_faces[2 * e + 1])) < s->cos_crease &&
        !Carve2KeyMap_insert(&w.creases, key, 1))
      return false;
  }
  return true;
}

// The copy the attempts go back to, kept until the selection and creases
// are rebuilt, and the clusters' scratch.
bool PrepareAttempts(Merge& w) {
  const uint32_t nv = w.nv;
  if (!Carve2Mesh_copy(&w.copy, w.m)) return false;
  w.parent = w.scope->alloc_array<uint32_t>(nv ? nv : 1);
  w.size = w.scope->alloc_array<uint32_t>(nv ? nv : 1);
  w.box = w.scope->alloc_array<double>(6ull * (nv ? nv : 1));
  w.pinned = w.scope->calloc_array<uint8_t>(nv ? nv : 1);
  w.bad_root = w.scope->alloc_array<uint8_t>(nv ? nv : 1);
  return w.parent && w.size && w.box && w.pinned && w.bad_root;
}

// The copy takes the mesh's place; the mesh record is what it was.
uint32_t Restore(Merge& w) {
  Carve2Mesh_free(w.m);
  *w.m = w.copy;
  std::memset(&w.copy, 0, sizeof(w.copy));
  return 0;
}

// Unites the candidates, shortest first, while a cluster's box stays short
// beside the nearest reach; pinned vertices stay alone. The merge count.
uint32_t UniteCandidates(Merge& w) {
  uint32_t* parent = w.parent;
  uint32_t* size = w.size;
  double* box = w.box;
  for (uint32_t v = 0; v < w.nv; ++v) {
    parent[v] = v;
    size[v] = 1;
    for (int i = 0; i < 3; ++i) box[6ull * v + i] = box[6ull * v + 3 + i] = w.m->positions[3ull * v + i];
  }
  uint32_t merges = 0;
  for (uint32_t k = 0; k < w.candidates.count; ++k) {
    const uint32_t a = w.candidates.data[k].a, b = w.candidates.data[k].b;
    uint32_t ra = Carve2_find(parent, a), rb = Carve2_find(parent, b);
    if (ra == rb || w.pinned[a] || w.pinned[b]) continue;
    double merged[6];
    for (int i = 0; i < 3; ++i) {
      merged[i] = std::min(box[6ull * ra + i], box[6ull * rb + i]);
      merged[3 + i] = std::max(box[6ull * ra + 3 + i], box[6ull * rb + 3 + i]);
    }
    const double diagonal = std::sqrt((merged[3] - merged[0]) * (merged[3] - merged[0]) +
                                      (merged[4] - merged[1]) * (merged[4] - merged[1]) +
                                      (merged[5] - merged[2]) * (merged[5] - merged[2]));
    if (!(diagonal <= kShort * std::min(w.near_reach[a], w.near_reach[b]))) continue;
    if (size[rb] > size[ra]) std::swap(ra, rb);
    parent[rb] = ra;
    size[ra] += size[rb];
    std::memcpy(box + 6ull * ra, merged, sizeof(merged));
    ++merges;
  }
  return merges;
}

// Repeated or over-shared half-edges at a merged vertex mark its cluster's
// root in bad_root: true when any was marked, *failed on memory.
bool MarkBadClusters(Merge& w, bool* failed) {
  const Carve2Mesh* m = w.m;
  const uint32_t nv = w.nv;
  Carve2EdgeTable check{};
  Carve2KeyMap seen{};
  const bool built = Carve2EdgeTable_build(&check, m) && Carve2KeyMap_init(&seen, m->corner_count ? m->corner_count : 1);
  bool any = false;
  *failed = !built;
  std::memset(w.bad_root, 0, nv ? nv : 1);
  for (uint32_t f = 0; built && !*failed && f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t a = m->corner_vertices[c], b = m->corner_vertices[c + 1 < end ? c + 1 : begin];
      bool grow_failed = false;
      const bool repeat = Carve2KeyMap_find_or_insert(&seen, Carve2_half_edge_key(a, b), 1, &grow_failed) != kCarve2None;
      if (grow_failed) {
        *failed = true;
        break;
      }
      const uint32_t e = check.corner_edges[c];
      if (!repeat && !(e != kCarve2None && check.edge_face_counts[e] > 2)) continue;
      // After the remap an end is a root; a merged one names its cluster.
      for (uint32_t v : {a, b})
        if (v < nv && w.parent[v] == v && w.size[v] >= 2) {
          w.bad_root[v] = 1;
          any = true;
        }
    }
  }
  Carve2EdgeTable_free(&check);
  Carve2KeyMap_free(&seen);
  return any;
}

// Merges on the mesh until no merged vertex repeats a half-edge, pinning
// the offending clusters and going back to the copy between attempts. The
// merge count of the attempt that stands; 0 when none stands.
uint32_t RunAttempts(Merge& w) {
  uint32_t* parent = w.parent;
  for (uint32_t attempt = 0;; ++attempt) {
    const uint32_t merges = UniteCandidates(w);
    if (!merges) return attempt ? Restore(w) : 0;
    for (uint32_t v = 0; v < w.nv; ++v) parent[v] = Carve2_find(parent, v);
    if (!Carve2_place_merged_vertices(w.m, parent, w.size, w.near_reach, w.nv) ||
        !Carve2Mesh_remap_vertices(w.m, parent))
      return Restore(w);
    bool failed = false;
    const bool any = MarkBadClusters(w, &failed);
    if (failed) return Restore(w);
    if (!any) return merges;
    for (uint32_t v = 0; v < w.nv; ++v)
      if (w.bad_root[parent[v]]) w.pinned[v] = 1;
    // The mesh goes back to the copy for the next attempt; the copy stays.
    Carve2Mesh again{};
    if (!Carve2Mesh_copy(&again, &w.copy)) return Restore(w);
    Carve2Mesh_free(w.m);
    *w.m = again;
    if (attempt + 1 == kAttempts) return 0;
  }
}

// The selection over the roots: an edge whose ends merged goes, edges that
// meet keep the larger weight.
bool SelectionOverRoots(const Merge& w, Remapped* r) {
  const Carve2State* s = w.s;
  const uint32_t n = s->selected_count;
  r->lo = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
  r->hi = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
  r->weight = static_cast<float*>(Heap_alloc_array(n, sizeof(float)));
  bool ok = r->lo && r->hi && r->weight && Carve2KeyMap_init(&r->selected, n);
  for (uint32_t i = 0; ok && i < n; ++i) {
    const uint32_t a = w.parent[s->selected_lo[i]], b = w.parent[s->selected_hi[i]];
    if (a == b) continue;
    bool grow_failed = false;
    const uint32_t found = Carve2KeyMap_find_or_insert(&r->selected, Carve2_edge_key(a, b), r->count, &grow_failed);
    if (grow_failed) {
      ok = false;
      break;
    }
    if (found != kCarve2None) {
      r->weight[found] = std::max(r->weight[found], s->selected_weight[i]);
      continue;
    }
    r->lo[r->count] = std::min(a, b);
    r->hi[r->count] = std::max(a, b);
    r->weight[r->count] = s->selected_weight[i];
    ++r->count;
  }
  return ok;
}

// The creases over the roots.
bool CreasesOverRoots(const Merge& w, Remapped* r) {
  const Carve2KeyMap& creases = w.creases;
  bool ok = MapWithSlots(&r->creases, PowerOfTwoAtLeast(2ull * creases.count + 48));
  for (uint64_t k = 0; ok && k <= creases.mask; ++k) {
    const uint64_t key = creases.keys[k];
    if (key == kCarve2EmptyKey) continue;
    const uint32_t a = w.parent[static_cast<uint32_t>(key >> 32)], b = w.parent[static_cast<uint32_t>(key)];
    if (a != b && !Carve2KeyMap_insert(&r->creases, Carve2_edge_key(a, b), 1)) ok = false;
  }
  return ok;
}

void FreeRemapped(Remapped* r) {
  Heap_free(r->lo);
  Heap_free(r->hi);
  Heap_free(r->weight);
  Carve2KeyMap_free(&r->selected);
  Carve2KeyMap_free(&r->creases);
}

// The remapped selection and creases take the old ones' place.
void InstallRemapped(Carve2State* s, const Remapped& r) {
  Heap_free(s->selected_lo);
  Heap_free(s->selected_hi);
  Heap_free(s->selected_weight);
  s->selected_lo = r.lo;
  s->selected_hi = r.hi;
  s->selected_weight = r.weight;
  s->selected_count = r.count;
  s->selected_capacity = r.count;
  Carve2KeyMap_free(&s->selected_map);
  s->selected_map = r.selected;
  Carve2KeyMap_free(&s->crease_map);
  s->crease_map = r.creases;
}

}  // namespace

uint32_t Carve2_merge_micro_edges(Carve2State* s) {
  if (!s->selected_count) return 0;
  HeapScope scope;
  Merge w(s, &scope);
  if (!Reaches(w) || !MarkShortEnds(w) || !GrowNetwork(w) || !NearestNetworkEdges(w) || !CollectCandidates(w) ||
      !CollectCreases(w) || !PrepareAttempts(w))
    return 0;
  const uint32_t merges = RunAttempts(w);
  if (!merges) return 0;
  Remapped r{};
  const bool ok = SelectionOverRoots(w, &r) && CreasesOverRoots(w, &r);
  if (!ok) {
    FreeRemapped(&r);
    return Restore(w);
  }
  InstallRemapped(s, r);
  return merges;
}

}  // namespace brim
