// The rows path before the displacement: a frame at each end of every
// selected edge (tangent and the direction into each of its faces, joined
// across chain vertices), the band cut row by row from its outer border
// inwards, and, for the strips path, eaten faces at open borders given back.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_rows.h"
#include "meshops/bevel/carve2/carve2_stages.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr double kThinFace = 0.05;
constexpr double kSnap = 0.05;
constexpr double kUnreached = 1e299;

// One end's frame: tangent and the two sides.
struct Frame {
  Carve2Vec d, side[2];
};

void Store(double* out, const Frame& f) {
  const Carve2Vec v[3] = {f.d, f.side[0], f.side[1]};
  for (int i = 0; i < 3; ++i) {
    out[3 * i] = v[i].x;
    out[3 * i + 1] = v[i].y;
    out[3 * i + 2] = v[i].z;
  }
}

bool FaceHas(const Carve2Mesh* m, uint32_t f, uint32_t v) {
  for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c)
    if (m->corner_vertices[c] == v) return true;
  return false;
}

}  // namespace

int32_t Carve2_edge_frames(Carve2State* s, double* frames, int32_t* sheet_pairs) {
  const Carve2Mesh* m = &s->mesh;
  const Carve2EdgeTable* t = &s->edges;
  const uint32_t n = s->selected_count, nv = m->vertex_count;
  HeapScope scope;
  auto* own = scope.alloc_array<Frame>(n ? n : 1);
  auto* remembered = scope.alloc_array<uint32_t>(2ull * (nv ? nv : 1));
  if (!own || !remembered) return 0;
  for (uint64_t i = 0; i < 2ull * nv; ++i) remembered[i] = kCarve2None;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t lo = s->selected_lo[i], hi = s->selected_hi[i];
    const Carve2Vec a = Carve2V_at(m, lo), b = Carve2V_at(m, hi);
    const Carve2Vec d = Carve2_unit(b - a);
    Frame& f = own[i];
    f = {d, {{0, 0, 0}, {0, 0, 0}}};
    sheet_pairs[2 * i] = sheet_pairs[2 * i + 1] = -1;
    for (uint32_t v : {lo, hi}) {
      if (remembered[2ull * v] == kCarve2None)
        remembered[2ull * v] = i;
      else if (remembered[2ull * v + 1] == kCarve2None)
        remembered[2ull * v + 1] = i;
    }
    const uint32_t e = Carve2KeyMap_find(&t->map, Carve2_edge_key(lo, hi));
    if (e == kCarve2None || t->edge_face_counts[e] <= 1) continue;
    const Carve2Vec ab = b - a;
    const double length = std::sqrt(Carve2V_dot(ab, ab));
    for (int slot = 0; slot < 2; ++slot) {
      const int32_t face = t->edge_faces[2 * e + slot];
      if (face < 0) continue;
      const uint32_t fi = static_cast<uint32_t>(face);
      Carve2Vec normal = Carve2Mesh_face_normal(m, fi);
      const double thickness = std::sqrt(Carve2V_dot(normal, normal));
      const double mean = (s->vertex_offset[lo] + s->vertex_offset[hi]) / 2;
      if (length > 0 && kThinFace * mean > thickness / length) {
        // A face too thin across the edge: its sheet's faces around the ends speak for it.
        Carve2Vec sum{0, 0, 0};
        for (uint32_t v : {lo, hi})
          for (uint32_t k = t->vertex_face_offsets[v]; k < t->vertex_face_offsets[v + 1]; ++k) {
            const uint32_t g = t->vertex_faces[k];
            if (m->face_states[g] != kCarve2Kept || m->face_sheets[g] != m->face_sheets[fi]) continue;
            if (v == hi && FaceHas(m, g, lo)) continue;  // counted from lo
            sum = sum + Carve2Mesh_face_normal(m, g);
          }
        if (sum.x != 0 || sum.y != 0 || sum.z != 0) normal = sum;
      }
      Carve2Vec side = Carve2_unit(Carve2V_cross(Carve2_unit(normal), d));
      double far = -1;
      Carve2Vec toward{0, 0, 0};
      for (uint32_t c = m->face_offsets[fi]; c < m->face_offsets[fi + 1]; ++c) {
        const Carve2Vec p = Carve2V_at(m, m->corner_vertices[c]) - a;
        const Carve2Vec across = p - d * Carve2V_dot(p, d);
        const double r = Carve2V_dot(across, across);
        if (r > far) {
          far = r;
          toward = across;
        }
      }
      if (Carve2V_dot(side, toward) < 0) side = side * -1;
      f.side[slot] = side;
      sheet_pairs[2 * i + slot] = static_cast<int32_t>(m->face_sheets[fi]);
    }
  }
  for (uint32_t j = 0; j < n; ++j) {
    for (int end = 0; end < 2; ++end) {
      const uint32_t v = end == 0 ? s->selected_lo[j] : s->selected_hi[j];
      Frame out = own[j];
      uint32_t k = kCarve2None;
      if (s->vertex_degree && v < s->vertex_offset_count && s->vertex_degree[v] == 2)
        k = remembered[2ull * v] == j ? remembered[2ull * v + 1] : remembered[2ull * v];
      if (k != kCarve2None && k != j) {
        Frame other = own[k];
        if (Carve2V_dot(other.d, own[j].d) < 0) other.d = other.d * -1;
        const int32_t* pj = sheet_pairs + 2 * j;
        const int32_t* pk = sheet_pairs + 2 * k;
        bool joined = true;
        if (pj[0] == pk[1] && pj[1] == pk[0] && !(pj[0] == pk[0] && pj[1] == pk[1])) {
          const Carve2Vec swap = other.side[0];
          other.side[0] = other.side[1];
          other.side[1] = swap;
        } else if (!(pj[0] == pk[0] && pj[1] == pk[1])) {
          joined = false;
        }
        if (joined) {
          out.d = Carve2_unit(own[j].d + other.d);
          for (int slot = 0; slot < 2; ++slot) {
            const Carve2Vec sum = own[j].side[slot] + other.side[slot];
            out.side[slot] = Carve2_unit(sum - out.d * Carve2V_dot(sum, out.d));
          }
        }
      }
      Store(frames + kCarve2FrameDoubles * (2ull * j + end), out);
    }
  }
  return 1;
}

int32_t Carve2_cut_rows(Carve2State* s) {
  const uint32_t segments = s->segments ? s->segments : 1;
  const uint32_t rows = (segments + 1) / 2;
  const uint32_t count = s->vertex_offset_count;
  auto* saved = static_cast<double*>(Heap_alloc_array(count ? count : 1, sizeof(double)));
  if (!saved) return 0;
  std::memcpy(saved, s->vertex_offset, sizeof(double) * count);
  const Carve2Stages stages = Carve2_stages();
  const bool debug = Carve2_debug_enabled() != 0;
  Carve2Mesh* m = &s->mesh;
  double level = 1, previous = 1;
  int32_t result = 1;
  for (uint32_t j = 0; j < rows; ++j) {
    level = j == 0 ? 1 : 1 - 2.0 * j / segments;
    if (j > 0) {
      for (uint32_t v = 0; v < count; ++v) s->vertex_offset[v] = level * saved[v];
      const double ratio = level / previous;
      for (uint32_t k = 0; k < s->node_count; ++k) {
        if (s->nodes[k].best < kUnreached) s->nodes[k].best /= ratio;
        if (s->nodes[k].second < kUnreached) s->nodes[k].second /= ratio;
      }
    }
    for (uint32_t k = 0; k < s->node_count; ++k)
      if (std::fabs(s->nodes[k].best - 1) <= kSnap) s->nodes[k].best = 1;
    previous = level;
    s->recut = j > 0 ? 1 : 0;
    const int32_t cut = stages.cut_pass(s);
    s->recut = 0;
    if (!cut) {
      result = 0;
      break;
    }
    if (j == 0) {
      Heap_free(s->cut_vertex_marks);
      s->cut_vertex_mark_count = 0;
      s->cut_vertex_marks = static_cast<uint8_t*>(Heap_calloc_array(m->vertex_count ? m->vertex_count : 1, 1));
      if (!s->cut_vertex_marks) {
        result = 0;
        break;
      }
      s->cut_vertex_mark_count = m->vertex_count;
      for (uint8_t pass : {kCarve2Eaten, kCarve2Kept})
        for (uint32_t f = 0; f < m->face_count; ++f) {
          if (m->face_states[f] != pass) continue;
          for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c) {
            uint8_t& mark = s->cut_vertex_marks[m->corner_vertices[c]];
            if (pass == kCarve2Eaten)
              mark = 1;
            else if (mark == 1)
              mark = 2;
          }
        }
    }
    for (uint32_t f = 0; f < m->face_count; ++f)
      if (m->face_states[f] == kCarve2Eaten) m->face_states[f] = kCarve2Kept;
    if (debug) std::fprintf(stderr, "carve2: cut row at level %.4g: %u faces\n", level, m->face_count);
  }
  if (result) {
    std::memcpy(s->vertex_offset, saved, sizeof(double) * count);
    for (uint32_t k = 0; k < s->node_count; ++k) {
      if (s->nodes[k].best < kUnreached) s->nodes[k].best *= level;
      if (s->nodes[k].second < kUnreached) s->nodes[k].second *= level;
    }
    Carve2EdgeTable_free(&s->edges);
    result = Carve2EdgeTable_build(&s->edges, m);
  }
  Heap_free(saved);
  return result;
}

uint32_t Carve2_keep_open_eaten(Carve2State* s) {
  Carve2Mesh* m = &s->mesh;
  Carve2KeyMap half{};
  if (!Carve2KeyMap_init(&half, m->corner_count ? m->corner_count : 1)) return 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept && m->face_states[f] != kCarve2Eaten) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c)
      if (!Carve2KeyMap_insert(&half, Carve2_half_edge_key(m->corner_vertices[c], m->corner_vertices[c + 1 < end ? c + 1 : begin]), 1)) {
        Carve2KeyMap_free(&half);
        return 0;
      }
  }
  uint32_t kept = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Eaten) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t a = m->corner_vertices[c], b = m->corner_vertices[c + 1 < end ? c + 1 : begin];
      if (Carve2KeyMap_find(&half, Carve2_half_edge_key(b, a)) == kCarve2None) {
        m->face_states[f] = kCarve2Kept;
        ++kept;
        break;
      }
    }
  }
  Carve2KeyMap_free(&half);
  return kept;
}

}  // namespace brim
