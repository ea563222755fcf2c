// Shell: the surface thickened into a solid between an outer and an inner
// copy, with quads closing every boundary edge.
#include <algorithm>
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/offsets/offsets_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// True when the cached topology is current and every edge has two faces.
static bool Closed_by_topology(const Geometry* g) {
  if (!Geometry_flag_load(&g->topology_valid)) return false;
  const EdgeTopology* t = &g->topology;
  if (!EdgeTopology_matches(t, g) || t->edge_face_offsets.count < uint64_t{t->edge_count} + 1) return false;
  for (uint32_t e = 0; e < t->edge_count; ++e)
    if (t->edge_face_offsets.data[e + 1] - t->edge_face_offsets.data[e] != 2) return false;
  return true;
}

void Offset_shell(Geometry* g, float thickness, float offset, int32_t even_thickness) {
  if (!g || !(std::fabs(thickness) >= 1e-12f)) return;
  const uint64_t P = Geometry_point_count(g), F = Geometry_face_count(g), K = Geometry_corner_count(g);
  if (F == 0 || P == 0) return;
  const float o = std::clamp(offset, -1.0f, 1.0f);
  const float d_out = (o + 1.0f) * thickness * 0.5f, d_in = (o - 1.0f) * thickness * 0.5f;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  auto fs = [&](uint64_t f) { return uint64_t{static_cast<uint32_t>(off[f])}; };
  auto fe = [&](uint64_t f) { return uint64_t{static_cast<uint32_t>(off[f + 1])}; };
  auto usable = [&](uint64_t f) { return fe(f) >= fs(f) + 3 && fe(f) <= K; };

  HeapScope scope;
  Vec3* face_n = scope.alloc_array<Vec3>(F);
  Vec3* n = scope.calloc_array<Vec3>(P);
  float* factor = scope.alloc_array<float>(P);
  if (!face_n || !n || !factor) return;
  Parallel_for_from(kMeshOpsSerialBelow, 0, F, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f)
      face_n[f] = fe(f) >= fs(f) + 3 && fe(f) <= K ? Offset_face_normal(g, fs(f), fe(f)) : Vec3{0, 0, 0};
  });
  const bool stored = g->has_normals && VectorArray_length(&g->normals) == P && even_thickness == 0;
  if (stored) {
    for (uint64_t p = 0; p < P; ++p) n[p] = VectorArray_get(&g->normals, p);
  } else {
    for (uint64_t f = 0; f < F; ++f)
      if (usable(f))
        for (uint64_t k = fs(f); k < fe(f); ++k) n[cp[k]] = n[cp[k]] + face_n[f];
    Parallel_for_from(8192, 0, P, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t p = lo; p < hi; ++p) n[p] = Offset_normalize(n[p]);
    });
  }

  // Boundary edges as (face, corner) pairs in table-slot order.
  IntArray rim_face, rim_corner;
  PodArray_init(AsPod(&rim_face));
  PodArray_init(AsPod(&rim_corner));
  OffsetEdgeTable table{};
  struct Cleanup {
    IntArray &a, &b;
    OffsetEdgeTable& t;
    ~Cleanup() {
      PodArray_free(AsPod(&a));
      PodArray_free(AsPod(&b));
      OffsetEdgeTable_free(&t);
    }
  } cleanup{rim_face, rim_corner, table};
  if (!Closed_by_topology(g)) {
    if (!OffsetEdgeTable_init(&table, K)) return;
    for (uint64_t f = 0; f < F; ++f) {
      if (!usable(f)) continue;
      for (uint64_t k = fs(f); k < fe(f); ++k) {
        const uint64_t kn = k + 1 == fe(f) ? fs(f) : k + 1;
        if (!OffsetEdgeTable_add(&table, cp[k], cp[kn], static_cast<uint32_t>(f), static_cast<uint32_t>(k))) return;
      }
    }
    for (uint64_t s = 0; s < table.size; ++s) {
      if (table.slots[s].count != 1) continue;
      if (!IntArray_push(&rim_face, static_cast<int32_t>(table.slots[s].face)) ||
          !IntArray_push(&rim_corner, static_cast<int32_t>(table.slots[s].corner)))
        return;
    }
  }
  const uint64_t B = rim_face.count;

  for (uint64_t p = 0; p < P; ++p) factor[p] = 1.0f;
  if (even_thickness != 0) {
    float* sum = scope.calloc_array<float>(P);
    uint32_t* cnt = scope.calloc_array<uint32_t>(P);
    if (!sum || !cnt) return;
    for (uint64_t f = 0; f < F; ++f) {
      if (fe(f) < fs(f) + 3) continue;
      for (uint64_t k = fs(f); k < fe(f) && k < K; ++k) {
        const uint32_t p = cp[k];
        sum[p] += 1.0f / std::max(std::fabs(Offset_dot(face_n[f], n[p])), 0.2f);
        ++cnt[p];
      }
    }
    for (uint64_t p = 0; p < P; ++p)
      if (cnt[p]) factor[p] = sum[p] / static_cast<float>(cnt[p]);
  }

  const uint64_t NP = 2 * P, NF = 2 * F + B, NK = 2 * K + 4 * B;
  if (NP > 0xFFFFFFFFull || NF > 0xFFFFFFFFull || NK > 0xFFFFFFFFull) return;
  OffsetBuildScope build;
  OffsetBuild& b = build.b;
  if (!OffsetBuild_begin(&b, g) || !OffsetBuild_allocate(&b, NP, NF, NK)) return;
  VectorArray normals;
  VectorArray_init(&normals);
  struct NormalsFree {
    VectorArray& v;
    ~NormalsFree() { VectorArray_free(&v); }
  } normals_free{normals};
  if (!VectorArray_resize(&normals, NP)) return;
  Parallel_for_from(8192, 0, P, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      const Vec3 q = VectorArray_get(&g->positions, p);
      VectorArray_set(&b.positions, P + p, q + n[p] * (d_in * factor[p]));
      VectorArray_set(&b.positions, p, q + n[p] * (d_out * factor[p]));
      VectorArray_set(&normals, p, n[p]);
      VectorArray_set(&normals, P + p, n[p] * -1.0f);
      b.point_source.data[p] = static_cast<int32_t>(p);
      b.point_source.data[P + p] = static_cast<int32_t>(p);
    }
  });
  const int32_t* flags = g->corner_flags.data;
  auto flag_of = [&](uint64_t k) { return b.flags_on ? flags[k] : 0; };
  // Outer faces are the old ones; inner faces mirror them reversed.
  for (uint64_t f = 0; f <= F; ++f) {
    b.offsets.data[f] = off[f];
    b.offsets.data[F + f] = static_cast<int32_t>(K + static_cast<uint32_t>(off[f]));
  }
  for (uint64_t f = 0; f < F; ++f) {
    b.face_source.data[f] = static_cast<int32_t>(f);
    b.face_source.data[F + f] = static_cast<int32_t>(f);
  }
  Parallel_for_from(kMeshOpsSerialBelow, 0, F, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint64_t s = fs(f), e = fe(f);
      for (uint64_t k = s; k < e; ++k) {
        b.corners.data[k] = cp[k];
        b.corner_source.data[k] = static_cast<int32_t>(k);
        if (b.flags_on) b.flags.data[k] = flags[k];
        const uint64_t src = e - 1 - (k - s);
        b.corners.data[K + k] = static_cast<int32_t>(static_cast<uint32_t>(cp[src]) + P);
        b.corner_source.data[K + k] = static_cast<int32_t>(src);
        if (b.flags_on) b.flags.data[K + k] = flags[src];
      }
    }
  });
  IntArray* lists = build.lists;
  if (!IntArray_from_size(&lists[0], F) || !PodArray_resize(AsPod(&lists[1]), F) ||
      !PodArray_resize(AsPod(&lists[2]), B))
    return;
  for (uint64_t f = 0; f < F; ++f) lists[1].data[f] = static_cast<int32_t>(F + f);
  uint64_t wk = 2 * K;
  for (uint64_t i = 0; i < B; ++i) {
    const uint64_t f = static_cast<uint32_t>(rim_face.data[i]), c = static_cast<uint32_t>(rim_corner.data[i]);
    const uint64_t cn = c + 1 == fe(f) ? fs(f) : c + 1;
    const uint32_t a = cp[c], bb = cp[cn];
    const uint64_t face = 2 * F + i;
    lists[2].data[i] = static_cast<int32_t>(face);
    b.offsets.data[face] = static_cast<int32_t>(wk);
    b.face_source.data[face] = static_cast<int32_t>(f);
    const uint32_t pts[4] = {a, static_cast<uint32_t>(a + P), static_cast<uint32_t>(bb + P), bb};
    const uint64_t srcs[4] = {c, c, cn, cn};
    const int32_t fl[4] = {0, flag_of(c), 0, flag_of(c)};
    for (int j = 0; j < 4; ++j, ++wk) {
      b.corners.data[wk] = static_cast<int32_t>(pts[j]);
      b.corner_source.data[wk] = static_cast<int32_t>(srcs[j]);
      if (b.flags_on) b.flags.data[wk] = fl[j];
    }
  }
  b.offsets.data[NF] = static_cast<int32_t>(wk);
  if (wk != NK) return;
  if (!OffsetBuild_channels(&b, g)) return;

  OffsetBuild_commit(&b, g);
  std::swap(normals, g->normals);
  g->has_normals = 1;
  if (!Offset_finish_uvs(g, nullptr, nullptr, nullptr, P, &lists[2])) return;
  static const char* const keys[] = {"outer_faces", "inner_faces", "rim_faces"};
  static const char* const labels[] = {"Outer Faces", "Inner Faces", "Rim Faces"};
  Offset_publish(g, keys, labels, lists, 3);
}

}  // namespace brim
