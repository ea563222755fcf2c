// Face extrusion with a profile: region vertices shared by the selected
// faces, layers along their summed normals, caps on the last layer and
// quad walls on the region's open sides.
#include <cmath>
#include <cstring>
#include <utility>

#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/curve_lookup/curve_lookup.h"
#include "meshops/extrude/extrude.h"
#include "meshops/offsets/offsets_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// The extrusion's three face lists, the back faces named but empty.
void Publish(Rebuild* b, Geometry* g) {
  static const char* const keys[] = {"front_faces", "side_faces", "back_faces"};
  static const char* const labels[] = {"Front Faces", "Side Faces", "Back Faces"};
  Offset_name_lists(b, keys, labels, 3);
  Rebuild_publish(b, g);
}

// Serves the whole-mesh paths, which keep the original faces at 0 to cap_end - 1 and append the
// walls. With 10 faces, 3 open sides and 2 layers the walls are 10 to 15. Equal arguments give an
// empty wall list.
void Publish_range(Geometry* g, uint64_t cap_end, uint64_t wall_end) {
  Rebuild lists;  // only its face lists are used
  IntArray& caps = lists.lists[0].items;
  IntArray& walls = lists.lists[1].items;
  if (IntArray_from_size(&caps, cap_end) && PodArray_resize(AsPod(&walls), wall_end - cap_end)) {
    for (uint64_t i = cap_end; i < wall_end; ++i) walls.data[i - cap_end] = static_cast<int32_t>(i);
    Publish(&lists, g);
  }
}

}  // namespace

// Tries the whole-mesh paths first when all faces are taken. Otherwise it numbers the region's
// points, marks the sides that need walls, sizes the result exactly from those counts, writes
// faces and then positions into a rebuild record, and commits that record last.
void MeshOps_extrude_faces_profile(Geometry* g, const IntArray* faces, float distance, float offset, float inset,
                                   uint32_t segments, const Vector2Array* profile) {
  if (!g || !faces || faces->count == 0) return;
  // The three amounts are tested separately, so a distance of 1 with an offset of -1 still goes
  // on, with a length of 0.
  if (std::fabs(distance) < 1e-12f && std::fabs(offset) < 1e-12f && std::fabs(inset) < 1e-12f) return;
  const uint64_t F = Geometry_face_count(g), P = Geometry_point_count(g), K = Geometry_corner_count(g);
  if (F == 0 || P == 0) return;
  const uint32_t N = segments == 0 ? 1 : (segments > 256 ? 256 : segments);
  const float length = distance + offset;
  float T[257];
  for (uint32_t j = 0; j <= N; ++j) {
    const float t = static_cast<float>(j) / static_cast<float>(N);
    const float v = profile && profile->count > 0 ? MeshOps_curve_lookup(profile, t) : t;
    // A lookup that is not finite falls back to even spacing, and the rest is clamped: with N = 4
    // and j = 1, a value of 1.3 becomes 1 and a NaN becomes 0.25.
    T[j] = std::isfinite(v) ? (v < 0 ? 0 : (v > 1 ? 1 : v)) : t;
  }
  T[0] = 0;
  // Whatever the profile says, the caps end up at the full length.
  T[N] = 1;

  HeapScope scope;
  IntArray taken;
  if (!Offset_take_faces(g, faces, &scope, &taken) || taken.count == 0) return;
  const uint64_t m = taken.count;
  const int32_t* off = g->face_offsets.data;
  // Going through uint32_t keeps offsets above the int32_t range from being sign-extended into
  // huge 64-bit values.
  auto fs = [&](uint64_t f) { return uint64_t{static_cast<uint32_t>(off[f])}; };
  auto fe = [&](uint64_t f) { return uint64_t{static_cast<uint32_t>(off[f + 1])}; };
  uint64_t L = 0;
  for (uint64_t i = 0; i < m; ++i) L += fe(taken.data[i]) - fs(taken.data[i]);
  // Region numbers are 32-bit with 0xFFFFFFFF meaning "not visited", so counts up to that limit
  // leave the marker unused.
  if (L == 0 || P > 0xFFFFFFFFull || L > 0xFFFFFFFFull) return;

  if (m == F) {
    // The topology is made current first, so that a closed mesh takes the
    // offset path whether or not its topology happened to be cached. Which
    // path runs must not depend on memory: without the topology, or when a
    // whole-mesh path runs out, nothing changes. Only a path that declines
    // the mesh hands it on.
    if (!Geometry_edge_topology(g)) return;
    // Colours as long as the corner list count as per-corner only when K differs from P; with
    // equal counts they are taken as per-point, which is also how MeshOps_extrude_all_faces reads
    // them.
    const bool plain = !g->has_uvs && !(g->has_colors && VectorArray_length(&g->colors) == K && K != P) &&
                       !(g->corner_flags.count != 0 && g->corner_flags.count == K) && g->attributes.count == 0;
    if (Offset_closed_by_topology(g)) {
      const int r = MeshOps_extrude_closed_offset(g, length, inset);
      if (r == kExtrudeNoMemory) return;
      if (r > 0) {
        Publish_range(g, F, F);
        return;
      }
    } else if (plain) {
      int r = MeshOps_extrude_all_faces(g, length, inset, N, T);
      // This test must come before r < 0, because kExtrudeNoMemory is negative too and would
      // otherwise be taken for "no open side".
      if (r == kExtrudeNoMemory) return;
      if (r > 0) {
        // The face count is read again because the call has just appended the walls after the
        // first F faces.
        Publish_range(g, F, Geometry_face_count(g));
        return;
      }
      if (r < 0) {
        r = MeshOps_extrude_closed_offset(g, length, inset);
        if (r == kExtrudeNoMemory) return;
        if (r > 0) {
          Publish_range(g, F, F);
          return;
        }
      }
    }
  }
  const int32_t* cp = g->corner_points.data;

  UvFaceFrame* frames = std::fabs(inset) > 1e-12f ? Offset_uv_face_frames(g, &scope) : nullptr;
  // Without frames for UVs that have them the caps would keep unmoved UVs:
  // a result of its own, so running out of memory here changes nothing.
  if (std::fabs(inset) > 1e-12f && !frames && g->has_uvs &&
      (VectorArray_length(&g->uvs) == P || VectorArray_length(&g->uvs) == K))
    return;

  // A cached topology is used if there is one. Otherwise only the sides of the selected faces are
  // counted in a table, which avoids building topology for the whole mesh.
  const EdgeTopology* topo = Geometry_flag_load(&g->topology_valid) ? Geometry_edge_topology(g) : nullptr;
  OffsetEdgeTable table{};
  uint8_t* selected = scope.calloc_array<uint8_t>(F);
  if (!selected) return;
  for (uint64_t i = 0; i < m; ++i) selected[taken.data[i]] = 1;
  if (!topo) {
    if (!OffsetEdgeTable_init(&table, L, &scope)) return;
    for (uint64_t i = 0; i < m; ++i) {
      const uint64_t f = static_cast<uint32_t>(taken.data[i]);
      for (uint64_t k = fs(f); k < fe(f); ++k)
        if (!OffsetEdgeTable_add(&table, cp[k], cp[k + 1 == fe(f) ? fs(f) : k + 1], 0, 0)) return;
    }
  }

  // Region pass: one region vertex per touched point, in order of first visit.
  const uint64_t cap = L < P ? L : P;
  // region maps a mesh point to its region vertex and rsrc maps it back. rn and rin add up face
  // normals and pulls towards face centres, and rcount holds the number of corners added, for the
  // mean later on.
  uint32_t* region = scope.alloc_array<uint32_t>(P);
  uint32_t* rsrc = scope.alloc_array<uint32_t>(cap);
  Vec3* rn = scope.calloc_array<Vec3>(cap);
  Vec3* rin = scope.calloc_array<Vec3>(cap);
  uint32_t* rcount = scope.calloc_array<uint32_t>(cap);
  uint8_t* boundary = scope.alloc_array<uint8_t>(L);
  if (!region || !rsrc || !rn || !rin || !rcount || !boundary) return;
  std::memset(region, 0xFF, P * sizeof(uint32_t));
  uint64_t R = 0, S = 0, w = 0;
  auto pos = [&](uint32_t p) { return VectorArray_get(&g->positions, p); };
  for (uint64_t i = 0; i < m; ++i) {
    const uint64_t f = static_cast<uint32_t>(taken.data[i]), s = fs(f), e = fe(f);
    Vec3 n{0, 0, 0}, sum{0, 0, 0};
    for (uint64_t k = s; k < e; ++k) {
      const uint32_t p = cp[k], q = cp[k + 1 == e ? s : k + 1];
      if (p >= P || q >= P) return;
      const Vec3 a = pos(p), b = pos(q);
      // Newell's sum over the sides, whose length is twice the face's area, so larger faces weigh
      // more in rn. The unit square in the xy plane, wound counter-clockwise, gives (0, 0, 2).
      n.x += (a.y - b.y) * (a.z + b.z);
      n.y += (a.z - b.z) * (a.x + b.x);
      n.z += (a.x - b.x) * (a.y + b.y);
      sum = sum + a;
    }
    const Vec3 c = sum * (1.0f / static_cast<float>(e - s));
    // w numbers the selected corners across all taken faces. The wall pass further down repeats
    // this exact order to read boundary back, so the two loops must change together.
    for (uint64_t k = s; k < e; ++k, ++w) {
      const uint32_t p = cp[k], q = cp[k + 1 == e ? s : k + 1];
      if (region[p] == 0xFFFFFFFFu) {
        region[p] = static_cast<uint32_t>(R);
        rsrc[R++] = p;
      }
      const uint32_t r = region[p];
      rn[r] = rn[r] + n;
      rin[r] = rin[r] + (c - pos(p));
      ++rcount[r];
      bool wall;
      if (topo) {
        const uint64_t ci = static_cast<uint32_t>(topo->face_corner_offsets.data[f]) + (k - s);
        // The side is a wall unless the topology proves it interior, which takes at least two
        // faces on the edge, all of them selected. A border edge has one face and gets a wall; so
        // does an edge shared with an unselected face.
        wall = true;
        if (f + 1 < topo->face_corner_offsets.count && ci < topo->corner_edges.count) {
          const uint32_t edge = static_cast<uint32_t>(topo->corner_edges.data[ci]);
          if (edge < topo->edge_count && uint64_t{edge} + 1 < topo->edge_face_offsets.count) {
            const uint32_t lo = topo->edge_face_offsets.data[edge], hi = topo->edge_face_offsets.data[edge + 1];
            bool all = hi - lo >= 2;
            for (uint32_t x = lo; x < hi && all; ++x) {
              const uint32_t ef = static_cast<uint32_t>(topo->edge_faces.data[x]);
              all = ef < F && selected[ef];
            }
            wall = !all;
          }
        }
      } else {
        wall = OffsetEdgeTable_count(&table, p, q) < 2;
      }
      boundary[w] = wall ? 1 : 0;
      S += wall ? 1 : 0;
    }
  }
  // Dividing instead of multiplying tests P + N * R against the 32-bit limit without any overflow.
  if (R == 0 || R > (0xFFFFFFFFull - P) / N) return;
  // Each wall side adds N quads of four corners. Lifting one face of a cube (P 8, F 6, K 24) in 2
  // layers has R = 4 and S = 4, giving 16 points, 14 faces and 56 corners.
  const uint64_t NP = P + N * R, NF = F + N * S, NK = K + 4 * N * S;
  if (NF > 0xFFFFFFFFull || NK > 0xFFFFFFFFull) return;

  Rebuild b;
  if (!Offset_rebuild_begin(&b, g, NP, NF, NK)) return;
  const bool flags_on = Offset_flags_on(b);
  IntArray& caps = b.lists[0].items;
  IntArray& walls = b.lists[1].items;
  if (!PodArray_resize(AsPod(&caps), m) || !PodArray_resize(AsPod(&walls), N * S)) return;

  const int32_t* flags = g->corner_flags.data;
  auto flag_of = [&](uint64_t k) { return flags_on ? flags[k] : 0; };
  OffsetFaceWriter writer{&b, flags_on};
  // Unselected faces go first, then caps, then walls. This renumbers faces, so caps and walls take
  // their numbers from open_face.
  for (uint64_t f = 0; f < F; ++f) {
    if (selected[f]) continue;
    writer.open_face(f);
    for (uint64_t k = fs(f); k < fe(f); ++k) writer.put(cp[k], k, flag_of(k));
  }
  // Layer 0 is the original point and higher layers follow the old points in blocks of R. With P =
  // 8, R = 4 and region vertex 2, layer 2 is at 8 + 4 + 2 = 14. Layers above 0 are valid only for
  // points of selected faces, and the position loop below must use the same formula.
  auto layer_point = [&](uint32_t layer, uint32_t p) -> uint32_t {
    return layer == 0 ? p : static_cast<uint32_t>(P + (layer - 1) * R + region[p]);
  };
  for (uint64_t i = 0; i < m; ++i) {
    const uint64_t f = static_cast<uint32_t>(taken.data[i]);
    caps.data[i] = static_cast<int32_t>(writer.open_face(f));
    for (uint64_t k = fs(f); k < fe(f); ++k) writer.put(layer_point(N, cp[k]), k, flag_of(k));
  }
  w = 0;
  uint64_t ww = 0;
  for (uint64_t i = 0; i < m; ++i) {
    const uint64_t f = static_cast<uint32_t>(taken.data[i]), s = fs(f), e = fe(f);
    for (uint64_t k = s; k < e; ++k, ++w) {
      if (!boundary[w]) continue;
      const uint64_t kn = k + 1 == e ? s : k + 1;
      const uint32_t a = cp[k], bb = cp[kn];
      for (uint32_t z = 0; z < N; ++z) {
        walls.data[ww++] = static_cast<int32_t>(writer.open_face(f));
        // The quad runs a to bb below and bb to a above, opposite to the cap's own side, so the
        // winding stays consistent. The side's flag goes only to the lowest and the topmost edge,
        // each time on the corner where that edge starts; edges between layers and upright ones
        // get 0.
        writer.put(layer_point(z, a), k, z == 0 ? flag_of(k) : 0);
        writer.put(layer_point(z, bb), kn, 0);
        writer.put(layer_point(z + 1, bb), kn, z + 1 == N ? flag_of(k) : 0);
        writer.put(layer_point(z + 1, a), k, 0);
      }
    }
  }
  writer.close();
  // The record was sized from the counts, so a differing tally means it is not fully described,
  // and it is dropped before the commit.
  if (writer.faces != NF || writer.corners != NK) return;

  // Old points keep their numbers, even those inside the region that no face uses any more.
  for (uint32_t p = 0; p < P; ++p) {
    VectorArray_set(&b.positions, p, pos(p));
    b.point.source.data[p] = static_cast<int32_t>(p);
  }
  for (uint32_t l = 1; l <= N; ++l) {
    const float frac = static_cast<float>(l) / static_cast<float>(N);
    Parallel_for_from(kMeshOpsSerialBelow, 0, R, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t r = lo; r < hi; ++r) {
        const Vec3 nn = rn[r];
        const float l2 = Offset_dot(nn, nn);
        const Vec3 dir = l2 > 1e-20f ? nn * (1.0f / std::sqrt(l2)) : Vec3{0, 0, 0};
        // The profile shapes only the lift, while the inset grows evenly with the layer. For
        // length 2, T 0.25, inset 0.4 and layer 1 of 2, the point moves 0.5 along dir and 0.2 of
        // its mean pull. A vanishing normal sum leaves just the pull.
        const Vec3 q = pos(rsrc[r]) + dir * (length * T[l]) + rin[r] * (frac * inset / static_cast<float>(rcount[r]));
        VectorArray_set(&b.positions, P + (l - 1) * R + r, q);
        b.point.source.data[P + (l - 1) * R + r] = static_cast<int32_t>(rsrc[r]);
      }
    });
  }
  // The normals and the finished UVs come with the commit, so a failure
  // leaves the mesh alone.
  if (!Offset_record_normals(&b) || !Offset_record_uvs(&b, g, frames, true, &walls) || !Offset_commit(&b, g)) return;
  Publish(&b, g);
}

}  // namespace brim
