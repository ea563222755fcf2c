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

// Turns a surface into a solid by moving two copies of its points along their normals and joining
// them where the surface is open. The cached topology is consulted first: when it is current and
// shows two faces on every edge, the search for boundary edges is skipped. Otherwise an edge table
// finds the edges used once, and each gets a rim quad. Normals, shift factors and the rim list
// must be ready before the rebuild starts, since its sizes depend on the rim count, and the mesh
// changes at the commit.
bool Offset_closed_by_topology(const Geometry* g) {
  if (!Geometry_flag_load(&g->topology_valid)) return false;
  const EdgeTopology* t = &g->topology;
  if (!EdgeTopology_matches(t, g) || t->edge_face_offsets.count < uint64_t{t->edge_count} + 1) return false;
  for (uint32_t e = 0; e < t->edge_count; ++e)
    if (t->edge_face_offsets.data[e + 1] - t->edge_face_offsets.data[e] != 2) return false;
  return true;
}

void Offset_shell(Geometry* g, float thickness, float offset, int32_t even_thickness) {
  // Written as a negated comparison so that a NaN thickness also returns. A negative thickness
  // passes and swaps the directions.
  if (!g || !(std::fabs(thickness) >= 1e-12f)) return;
  const uint64_t P = Geometry_point_count(g), F = Geometry_face_count(g), K = Geometry_corner_count(g);
  if (F == 0 || P == 0) return;
  const float o = std::clamp(offset, -1.0f, 1.0f);
  // d_out - d_in equals thickness whatever the offset. For thickness 2, offset 0 gives 1 and -1,
  // offset 1 gives 2 and 0, and offset -1 gives 0 and -2.
  const float d_out = (o + 1.0f) * thickness * 0.5f, d_in = (o - 1.0f) * thickness * 0.5f;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  auto fs = [&](uint64_t f) { return uint64_t{static_cast<uint32_t>(off[f])}; };
  auto fe = [&](uint64_t f) { return uint64_t{static_cast<uint32_t>(off[f + 1])}; };
  auto usable = [&](uint64_t f) { return fe(f) >= fs(f) + 3 && fe(f) <= K; };

  HeapScope scope;
  Vec3* face_n = scope.alloc_array<Vec3>(F);
  // Zeroed because face normals are summed into it; the other two arrays are written in full
  // before they are read.
  Vec3* n = scope.calloc_array<Vec3>(P);
  float* factor = scope.alloc_array<float>(P);
  if (!face_n || !n || !factor) return;
  Parallel_for_from(kMeshOpsSerialBelow, 0, F, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f)
      face_n[f] = fe(f) >= fs(f) + 3 && fe(f) <= K ? Offset_face_normal(g, fs(f), fe(f)) : Vec3{0, 0, 0};
  });
  // Stored normals are used as they are, so their length scales the shift. Even thickness instead
  // rebuilds them from the face normals its factors are measured against.
  const bool stored = g->has_normals && VectorArray_length(&g->normals) == P && even_thickness == 0;
  if (stored) {
    for (uint64_t p = 0; p < P; ++p) n[p] = VectorArray_get(&g->normals, p);
  } else {
    // Runs serially because faces share points and would add into the same entry. Each face
    // contributes its unit normal, so large and small faces weigh the same.
    for (uint64_t f = 0; f < F; ++f)
      if (usable(f))
        for (uint64_t k = fs(f); k < fe(f); ++k) n[cp[k]] = n[cp[k]] + face_n[f];
    Parallel_for_from(8192, 0, P, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
      // A point without a usable face, or whose face normals cancel, ends up with a zero normal,
      // and both its copies stay in place.
      for (uint64_t p = lo; p < hi; ++p) n[p] = Offset_normalize(n[p]);
    });
  }

  // Boundary edges as (face, corner) pairs in table-slot order.
  const int32_t* rim_face = nullptr;
  const int32_t* rim_corner = nullptr;
  uint64_t B = 0;
  OffsetEdgeTable table{};
  if (!Offset_closed_by_topology(g)) {
    // Each corner of a usable face starts one edge, so K inserts are enough.
    if (!OffsetEdgeTable_init(&table, K, &scope)) return;
    for (uint64_t f = 0; f < F; ++f) {
      if (!usable(f)) continue;
      for (uint64_t k = fs(f); k < fe(f); ++k) {
        const uint64_t kn = k + 1 == fe(f) ? fs(f) : k + 1;
        if (!OffsetEdgeTable_add(&table, cp[k], cp[kn], static_cast<uint32_t>(f), static_cast<uint32_t>(k))) return;
      }
    }
    // A count of 1 marks a boundary edge, and the slot's first occurrence is then its one face and
    // corner. Edges shared by three or more faces get no rim.
    for (uint64_t s = 0; s < table.size; ++s) B += table.slots[s].count == 1;
    int32_t* faces = scope.alloc_array<int32_t>(B ? B : 1);
    int32_t* corners = scope.alloc_array<int32_t>(B ? B : 1);
    if (!faces || !corners) return;
    uint64_t w = 0;
    for (uint64_t s = 0; s < table.size; ++s) {
      if (table.slots[s].count != 1) continue;
      faces[w] = static_cast<int32_t>(table.slots[s].face);
      corners[w++] = static_cast<int32_t>(table.slots[s].corner);
    }
    rim_face = faces;
    rim_corner = corners;
  }

  for (uint64_t p = 0; p < P; ++p) factor[p] = 1.0f;
  if (even_thickness != 0) {
    float* sum = scope.calloc_array<float>(P);
    uint32_t* cnt = scope.calloc_array<uint32_t>(P);
    if (!sum || !cnt) return;
    for (uint64_t f = 0; f < F; ++f) {
      if (fe(f) < fs(f) + 3) continue;
      for (uint64_t k = fs(f); k < fe(f) && k < K; ++k) {
        const uint32_t p = cp[k];
        // The factor is 1/cos of the angle between point and face normal, so that the face itself
        // moves by the full distance. At a cube's corner the dot is 0.577 with each face and the
        // factor 1.732. The floor of 0.2 caps it at 5 on sharp corners.
        sum[p] += 1.0f / std::max(std::fabs(Offset_dot(face_n[f], n[p])), 0.2f);
        ++cnt[p];
      }
    }
    // Faces at different angles ask for different factors and the point takes their average;
    // points without faces keep 1.
    for (uint64_t p = 0; p < P; ++p)
      if (cnt[p]) factor[p] = sum[p] / static_cast<float>(cnt[p]);
  }

  // A single quad has P = 4, F = 1, K = 4 and B = 4, which gives 8 points, 6 faces and 24 corners:
  // a box.
  const uint64_t NP = 2 * P, NF = 2 * F + B, NK = 2 * K + 4 * B;
  if (NP > 0xFFFFFFFFull || NF > 0xFFFFFFFFull || NK > 0xFFFFFFFFull) return;
  Rebuild b;
  if (!Offset_rebuild_begin(&b, g, NP, NF, NK)) return;
  const bool flags_on = Offset_flags_on(b);
  // Outer points keep the normal they moved along, inner ones the opposite.
  b.normals.rule = RebuildChannelRule::kSupplied;
  b.normals.layout = RebuildLayout::kPerPoint;
  VectorArray& normals = b.normals.values;
  if (!VectorArray_resize(&normals, NP)) return;
  // Each p writes just entries p and P + p, so the ranges can run side by side.
  Parallel_for_from(8192, 0, P, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      const Vec3 q = VectorArray_get(&g->positions, p);
      VectorArray_set(&b.positions, P + p, q + n[p] * (d_in * factor[p]));
      VectorArray_set(&b.positions, p, q + n[p] * (d_out * factor[p]));
      VectorArray_set(&normals, p, n[p]);
      VectorArray_set(&normals, P + p, n[p] * -1.0f);
      b.point.source.data[p] = static_cast<int32_t>(p);
      b.point.source.data[P + p] = static_cast<int32_t>(p);
    }
  });
  const int32_t* flags = g->corner_flags.data;
  auto flag_of = [&](uint64_t k) { return flags_on ? flags[k] : 0; };
  // Outer faces are the old ones; inner faces mirror them reversed.
  for (uint64_t f = 0; f <= F; ++f) {
    b.face_offsets.data[f] = off[f];
    // Entry F is written twice, as the start of the inner faces and as the end of the outer ones;
    // with offsets running from 0 to K both are K.
    b.face_offsets.data[F + f] = static_cast<int32_t>(K + static_cast<uint32_t>(off[f]));
  }
  for (uint64_t f = 0; f < F; ++f) {
    b.face.source.data[f] = static_cast<int32_t>(f);
    b.face.source.data[F + f] = static_cast<int32_t>(f);
  }
  Parallel_for_from(kMeshOpsSerialBelow, 0, F, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint64_t s = fs(f), e = fe(f);
      for (uint64_t k = s; k < e; ++k) {
        b.corner_points.data[k] = cp[k];
        b.corner.source.data[k] = static_cast<int32_t>(k);
        if (flags_on) b.flags.data[k] = flags[k];
        // Walks the face backwards so the inner copy faces the other way. With s = 4 and e = 8, k
        // = 4 reads corner 7 and k = 7 reads corner 4.
        const uint64_t src = e - 1 - (k - s);
        b.corner_points.data[K + k] = static_cast<int32_t>(static_cast<uint32_t>(cp[src]) + P);
        b.corner.source.data[K + k] = static_cast<int32_t>(src);
        if (flags_on) b.flags.data[K + k] = flags[src];
      }
    }
  });
  IntArray& outer = b.lists[0].items;
  IntArray& inner = b.lists[1].items;
  IntArray& rim = b.lists[2].items;
  if (!IntArray_from_size(&outer, F) || !PodArray_resize(AsPod(&inner), F) || !PodArray_resize(AsPod(&rim), B)) return;
  for (uint64_t f = 0; f < F; ++f) inner.data[f] = static_cast<int32_t>(F + f);
  // Rim corners follow the 2·K corners of the two copies, just as rim faces start at 2·F. With a
  // closed surface B is 0 and the null rim pointers are not read.
  uint64_t wk = 2 * K;
  for (uint64_t i = 0; i < B; ++i) {
    const uint64_t f = static_cast<uint32_t>(rim_face[i]), c = static_cast<uint32_t>(rim_corner[i]);
    const uint64_t cn = c + 1 == fe(f) ? fs(f) : c + 1;
    const uint32_t a = cp[c], bb = cp[cn];
    const uint64_t face = 2 * F + i;
    rim.data[i] = static_cast<int32_t>(face);
    b.face_offsets.data[face] = static_cast<int32_t>(wk);
    b.face.source.data[face] = static_cast<int32_t>(f);
    // The outer face runs a to bb and the reversed inner face bb + P to a + P. The quad crosses
    // both edges the opposite way, which keeps the solid's winding consistent.
    const uint32_t pts[4] = {a, static_cast<uint32_t>(a + P), static_cast<uint32_t>(bb + P), bb};
    // Both copies of a point name the same old corner, so the quad's first edge starts with no UV
    // length, and the UV finishing then lays it along u by its real length.
    const uint64_t srcs[4] = {c, c, cn, cn};
    // Corners 1 and 3 start the quad's edges along the inner and outer boundary and take the old
    // corner's flag; the edges joining the copies start at 0 and 2 and get none.
    const int32_t fl[4] = {0, flag_of(c), 0, flag_of(c)};
    for (int j = 0; j < 4; ++j, ++wk) {
      b.corner_points.data[wk] = static_cast<int32_t>(pts[j]);
      b.corner.source.data[wk] = static_cast<int32_t>(srcs[j]);
      if (flags_on) b.flags.data[wk] = fl[j];
    }
  }
  // Closes the offsets with the total corner count; the check after it compares that with the
  // planned size before anything is committed.
  b.face_offsets.data[NF] = static_cast<int32_t>(wk);
  if (wk != NK) return;
  // The rim's UVs are laid out before the commit, so that running out of
  // memory there leaves the mesh as it was.
  if (!Offset_record_uvs(&b, g, nullptr, false, &rim) || !Offset_commit(&b, g)) return;
  static const char* const keys[] = {"outer_faces", "inner_faces", "rim_faces"};
  static const char* const labels[] = {"Outer Faces", "Inner Faces", "Rim Faces"};
  // Names go by position, so the order of keys and labels must match lists 0, 1 and 2 as filled
  // above.
  Offset_name_lists(&b, keys, labels, 3);
  Rebuild_publish(&b, g);
}

}  // namespace brim
