// The selection of the second carved bevel: input edges mapped onto
// working edges with a width factor, seams kept only where they crease,
// the selection kept valid after the micro merge, creases the merge
// revealed followed, and the strips path's failed chains dropped.
#include <cmath>
#include <cstring>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_select.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr uint32_t kMaxPieces = 64;
constexpr double kContinues = 0.7071;

// Edge {a, b}'s index when two faces share it and both half-edges are
// present, else kCarve2None.
uint32_t TwoSided(const Carve2State* s, uint32_t a, uint32_t b) {
  const uint32_t e = Carve2KeyMap_find(&s->edges.map, Carve2_edge_key(a, b));
  if (e == kCarve2None || s->edges.edge_face_counts[e] != 2) return kCarve2None;
  if (Carve2EdgeTable_face_with(&s->edges, &s->mesh, e, a, b) == kCarve2None ||
      Carve2EdgeTable_face_with(&s->edges, &s->mesh, e, b, a) == kCarve2None)
    return kCarve2None;
  return e;
}

double EdgeCosine(const Carve2State* s, uint32_t e) {
  return Carve2_face_cosine(&s->mesh, static_cast<uint32_t>(s->edges.edge_faces[2 * e]),
                            static_cast<uint32_t>(s->edges.edge_faces[2 * e + 1]));
}

// Keeps, in order, the selected edges `keep` answers 1 for (it may change
// the weight) and rebuilds selected_map for them. 0 on memory, selection
// unchanged.
template <class Keep>
int32_t Filter(Carve2State* s, Keep keep, uint32_t* dropped) {
  Carve2KeyMap map{};
  if (!Carve2KeyMap_init(&map, s->selected_count ? s->selected_count : 1)) return 0;
  // Decide first, so that a refused insert leaves the selection as it was.
  HeapScope scope;
  auto* weights = scope.alloc_array<float>(s->selected_count ? s->selected_count : 1);
  auto* kept = scope.alloc_array<uint8_t>(s->selected_count ? s->selected_count : 1);
  if (!weights || !kept) {
    Carve2KeyMap_free(&map);
    return 0;
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < s->selected_count; ++i) {
    weights[i] = s->selected_weight[i];
    kept[i] = keep(i, &weights[i]) ? 1 : 0;
    if (kept[i] && !Carve2KeyMap_insert(&map, Carve2_edge_key(s->selected_lo[i], s->selected_hi[i]), n++)) {
      Carve2KeyMap_free(&map);
      return 0;
    }
  }
  uint32_t out = 0;
  for (uint32_t i = 0; i < s->selected_count; ++i) {
    if (!kept[i]) continue;
    s->selected_lo[out] = s->selected_lo[i];
    s->selected_hi[out] = s->selected_hi[i];
    s->selected_weight[out] = weights[i];
    ++out;
  }
  if (dropped) *dropped = s->selected_count - out;
  s->selected_count = out;
  Carve2KeyMap_free(&s->selected_map);
  s->selected_map = map;
  return 1;
}

}  // namespace

int32_t Carve2_select_edges(Carve2State* s, const Geometry* g, const IntArray* selection, const uint32_t* weld_map) {
  // The topology is the geometry's cache; building it does not change the mesh.
  const EdgeTopology* topo = Geometry_edge_topology(const_cast<Geometry*>(g));
  if (!topo) return 0;
  Carve2KeyMap_free(&s->selected_map);
  if (!Carve2KeyMap_init(&s->selected_map, selection->count ? selection->count : 1)) return 0;
  const FloatArray* weights = s->options ? s->options->edge_weights : nullptr;
  uint32_t pieces[2 * kMaxPieces];
  for (uint64_t k = 0; k < selection->count; ++k) {
    const int32_t raw = selection->data[k];
    if (raw < 0 || static_cast<uint32_t>(raw) >= topo->edge_count) continue;
    const uint32_t e = static_cast<uint32_t>(raw);
    uint32_t pa = 0, pb = 0;
    EdgeTopology_edge_points(topo, e, &pa, &pb);
    const uint32_t a = weld_map[pa], b = weld_map[pb];
    if (a == b) continue;
    float factor = 1;
    if (weights && weights->data && e < weights->count) {
      factor = weights->data[e];
      if (!std::isfinite(factor) || !(factor > 0)) continue;
    }
    const uint32_t* faces = nullptr;
    uint32_t input_faces = 0;
    EdgeTopology_edge_faces(topo, e, &faces, &input_faces);
    uint32_t n = 0;
    if (Carve2KeyMap_find(&s->edges.map, Carve2_edge_key(a, b)) != kCarve2None) {
      pieces[0] = a;
      pieces[1] = b;
      n = 1;
    } else if (Carve2KeyMap_find(&s->split_map, Carve2_edge_key(a, b)) != kCarve2None) {
      n = Carve2_expand_split_edge(s, a, b, pieces, kMaxPieces, 0);
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t d = pieces[2 * i], f = pieces[2 * i + 1];
      const uint32_t edge = TwoSided(s, d, f);
      if (edge == kCarve2None) continue;
      float w = factor;
      if (input_faces == 1) {
        const double c = EdgeCosine(s, edge);
        if (c > s->cos_crease) {
          if (c > s->cos_half_crease) continue;
          w = -factor;
        }
      }
      if (Carve2_add_selected_edge(s, d, f, w) < 0) return 0;
    }
  }
  return 1;
}

uint32_t Carve2_drop_seam_seeds(Carve2State* s) {
  uint32_t dropped = 0;
  const bool any = [&] {
    for (uint32_t i = 0; i < s->selected_count; ++i)
      if (s->selected_weight[i] < 0) return true;
    return false;
  }();
  if (!any) return 0;
  auto keep = [&](uint32_t i, float* w) {
    if (*w >= 0) return true;
    const uint32_t e = Carve2KeyMap_find(&s->edges.map, Carve2_edge_key(s->selected_lo[i], s->selected_hi[i]));
    if (e == kCarve2None || s->edges.edge_face_counts[e] != 2 || !(EdgeCosine(s, e) <= s->cos_crease)) return false;
    *w = -*w;
    return true;
  };
  if (!Filter(s, keep, &dropped)) {
    // Without room for a new map the seeds are dropped in place and the old
    // map, emptied, takes the fewer keys without growing: a seed that never
    // creased must not be bevelled.
    uint32_t out = 0;
    Carve2KeyMap* map = &s->selected_map;
    for (uint64_t k = 0; map->keys && k <= map->mask; ++k) map->keys[k] = kCarve2EmptyKey;
    map->count = 0;
    for (uint32_t i = 0; i < s->selected_count; ++i) {
      float w = s->selected_weight[i];
      if (!keep(i, &w)) continue;
      s->selected_lo[out] = s->selected_lo[i];
      s->selected_hi[out] = s->selected_hi[i];
      s->selected_weight[out] = w;
      Carve2KeyMap_insert(map, Carve2_edge_key(s->selected_lo[out], s->selected_hi[out]), out);
      ++out;
    }
    dropped = s->selected_count - out;
    s->selected_count = out;
  }
  return dropped;
}

int32_t Carve2_revalidate_selection(Carve2State* s) {
  return Filter(
      s, [&](uint32_t i, float*) { return TwoSided(s, s->selected_lo[i], s->selected_hi[i]) != kCarve2None; },
      nullptr);
}

uint32_t Carve2_extend_revealed_creases(Carve2State* s) {
  const Carve2Mesh* m = &s->mesh;
  const Carve2EdgeTable* t = &s->edges;
  uint32_t added = 0;
  for (uint32_t i = 0; i < s->selected_count; ++i) {
    for (int end = 0; end < 2; ++end) {
      const uint32_t v = end == 0 ? s->selected_lo[i] : s->selected_hi[i];
      const uint32_t w = end == 0 ? s->selected_hi[i] : s->selected_lo[i];
      const double* pv = m->positions + 3ull * v;
      const double* pw = m->positions + 3ull * w;
      double in[3] = {pv[0] - pw[0], pv[1] - pw[1], pv[2] - pw[2]};
      const double li = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
      for (double& x : in) x = li > kCarve2ZeroLength ? x / li : 0;
      for (uint32_t k = t->vertex_face_offsets[v]; k < t->vertex_face_offsets[v + 1]; ++k) {
        const uint32_t f = t->vertex_faces[k];
        const uint32_t begin = m->face_offsets[f], stop = m->face_offsets[f + 1];
        for (uint32_t c = begin; c < stop; ++c) {
          const uint32_t next = c + 1 < stop ? c + 1 : begin;
          const uint32_t cv = m->corner_vertices[c], nv = m->corner_vertices[next];
          if (cv != v && nv != v) continue;
          const uint32_t x = cv == v ? nv : cv;
          if (x == w || x == v) continue;
          const uint64_t key = Carve2_edge_key(v, x);
          const uint32_t e = Carve2KeyMap_find(&t->map, key);
          if (e == kCarve2None || t->edge_face_counts[e] != 2) continue;
          if (Carve2KeyMap_find(&s->selected_map, key) != kCarve2None) continue;
          if (Carve2KeyMap_find(&s->crease_map, key) != kCarve2None) continue;
          if (!(EdgeCosine(s, e) < s->cos_crease)) continue;
          const double* px = m->positions + 3ull * x;
          double out[3] = {px[0] - pv[0], px[1] - pv[1], px[2] - pv[2]};
          const double lo = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
          for (double& y : out) y = lo > kCarve2ZeroLength ? y / lo : 0;
          if (!(in[0] * out[0] + in[1] * out[1] + in[2] * out[2] >= kContinues)) continue;
          if (TwoSided(s, v, x) == kCarve2None) continue;
          if (Carve2_add_selected_edge(s, v, x, std::fabs(s->selected_weight[i])) < 0) return added;
          ++added;
        }
      }
    }
  }
  return added;
}

uint32_t Carve2_check_repeated_half_edges(Carve2State* s) {
  const Carve2Mesh* m = &s->mesh;
  Carve2KeyMap seen{};
  if (!Carve2KeyMap_init(&seen, m->corner_count ? m->corner_count : 1)) return 0;
  HeapScope scope;
  int32_t* nearest = nullptr;
  bool table_tried = false;
  uint32_t repeats = 0;
  auto responsible = [&](uint32_t v) -> int32_t {
    if (v < s->vertex_source_count && s->vertex_source_edge[v] >= 0) return s->vertex_source_edge[v];
    return nearest && v < m->vertex_count ? nearest[v] : -1;
  };
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept && m->face_states[f] != kCarve2Generated) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t a = m->corner_vertices[c], b = m->corner_vertices[c + 1 < end ? c + 1 : begin];
      bool failed = false;
      if (Carve2KeyMap_find_or_insert(&seen, Carve2_half_edge_key(a, b), 1, &failed) == kCarve2None) continue;
      ++repeats;
      if (!table_tried) {
        table_tried = true;
        nearest = scope.alloc_array<int32_t>(m->vertex_count ? m->vertex_count : 1);
        auto* value = scope.alloc_array<double>(m->vertex_count ? m->vertex_count : 1);
        if (!nearest || !value) break;
        for (uint32_t v = 0; v < m->vertex_count; ++v) {
          nearest[v] = -1;
          value[v] = 1e300;
        }
        for (uint32_t k = 0; k < s->node_count; ++k) {
          const Carve2Node& node = s->nodes[k];
          if (node.best_edge < 0 || node.vertex >= m->vertex_count) continue;
          if (nearest[node.vertex] < 0 || node.best < value[node.vertex]) {
            nearest[node.vertex] = node.best_edge;
            value[node.vertex] = node.best;
          }
        }
      }
      for (uint32_t v : {a, b}) {
        const int32_t e = responsible(v);
        if (e < 0 || static_cast<uint32_t>(e) >= s->selected_count || !s->selected_chain || !s->chain_failed) continue;
        const uint32_t chain = s->selected_chain[e];
        if (chain < s->chain_count) s->chain_failed[chain] = 1;
      }
    }
    if (table_tried && !nearest) break;
  }
  Carve2KeyMap_free(&seen);
  return repeats;
}

uint32_t Carve2_collect_failed_edges(Carve2State* s) {
  if (!s->chain_failed) return 0;
  if (!s->failed_edge_map.keys && !Carve2KeyMap_init(&s->failed_edge_map, 64)) return 0;
  uint32_t failed = 0;
  for (uint32_t c = 0; c < s->chain_count; ++c) {
    if (!s->chain_failed[c]) continue;
    ++failed;
    const Carve2Chain& chain = s->chains[c];
    for (uint32_t k = 0; k < chain.edge_count; ++k) {
      const uint32_t e = s->chain_edges[chain.first_slot + k];
      if (!Carve2KeyMap_insert(&s->failed_edge_map, Carve2_edge_key(s->selected_lo[e], s->selected_hi[e]), 1))
        return failed;
    }
  }
  return failed;
}

int32_t Carve2_drop_failed_edges(Carve2State* s) {
  return Filter(
      s,
      [&](uint32_t i, float*) {
        return !s->failed_edge_map.keys ||
               Carve2KeyMap_find(&s->failed_edge_map, Carve2_edge_key(s->selected_lo[i], s->selected_hi[i])) ==
                   kCarve2None;
      },
      nullptr);
}

}  // namespace brim
