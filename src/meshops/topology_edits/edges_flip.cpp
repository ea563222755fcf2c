// Edge flip: the shared edge (a, b) of triangles (a, b, f) and (b, a, g)
// becomes (f, g). The adjacency is read once per call, so an entry whose
// faces an earlier flip of the same call rewrote is skipped rather than
// trusted.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/edit_cores.h"
#include "meshops/topology_edits/topology_edits.h"

namespace brim {

namespace {

// Area of triangle (o, p, q), half the length of the cross product of two sides. The differences
// and products run in double, so small triangles lose less before the result is narrowed to float.
float Half_cross(const Geometry* g, uint32_t o, uint32_t p, uint32_t q) {
  const Vec3 O = VectorArray_get(&g->positions, o), P = VectorArray_get(&g->positions, p),
             Q = VectorArray_get(&g->positions, q);
  const double ux = P.x - O.x, uy = P.y - O.y, uz = P.z - O.z;
  const double vx = Q.x - O.x, vy = Q.y - O.y, vz = Q.z - O.z;
  const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
  return static_cast<float>(0.5 * std::sqrt(cx * cx + cy * cy + cz * cz));
}

// Writes face `face` as (own opposite, kept edge point, other opposite),
// each corner taking the data of an old corner on the same point.
bool Rewrite_triangle(Geometry* g, uint32_t face, uint32_t a, uint32_t b, uint32_t own, uint32_t other,
                      const uint32_t* own_points, const uint32_t* own_slots, const uint32_t* other_points,
                      const uint32_t* other_slots, const CornerSnapshot& s, int own_base, int other_base) {
  int i = -1, j = -1;
  // Finds where a and b sit in the old face, because their order gives its winding and so the end
  // that stays.
  for (int k = 0; k < 3; ++k) {
    if (own_points[k] == a) i = k;
    if (own_points[k] == b) j = k;
  }
  if (i < 0 || j < 0) return false;
  uint32_t kept;
  // With old faces (a, b, f) and (b, a, g), the first has b right after a and becomes (f, a, g),
  // while the second becomes (g, b, f). The new side then runs g to f in one and f to g in the
  // other, so both keep their winding.
  if (j == (i + 1) % 3)
    kept = a;
  else if ((j + 1) % 3 == i)
    kept = b;
  else
    return false;
  const uint32_t want[3] = {own, kept, other};
  int source[3];
  for (int k = 0; k < 3; ++k) {
    // Sources index the six-corner snapshot. The face's own corners are searched first, so across
    // a seam the two points it retains keep their own values and only the far point borrows from
    // the neighbour.
    source[k] = -1;
    for (int m = 0; m < 3 && source[k] < 0; ++m)
      if (own_points[m] == want[k]) source[k] = own_base + m;
    for (int m = 0; m < 3 && source[k] < 0; ++m)
      if (other_points[m] == want[k]) source[k] = other_base + m;
    if (source[k] < 0) return false;
  }
  (void)other_slots;
  // Writing starts only once all three sources are known, so a false return leaves this face
  // untouched. Values come from the snapshot, since the slots are overwritten as the loop runs.
  for (int k = 0; k < 3; ++k) {
    const uint32_t c = own_slots[k];
    const int src = source[k];
    g->corner_points.data[c] = static_cast<int32_t>(want[k]);
    auto put = [c](VectorArray& v, const float* d) { v.x.data[c] = d[0], v.y.data[c] = d[1], v.z.data[c] = d[2]; };
    if (s.has_uv) put(g->uvs, s.uv[src]);
    if (s.has_color) put(g->colors, s.color[src]);
    if (s.has_normal) put(g->normals, s.normal[src]);
    if (s.has_flags) g->corner_flags.data[c] = static_cast<int32_t>(s.flag[src]);
  }
  return true;
}

// Puts back the channel values only; the point indices are not in the snapshot, so both callers
// restore them separately.
void Restore_corners(Geometry* g, const CornerSnapshot& s) {
  for (int k = 0; k < 6; ++k) {
    const uint32_t c = s.corner[k];
    auto put = [c](VectorArray& v, const float* d) { v.x.data[c] = d[0], v.y.data[c] = d[1], v.z.data[c] = d[2]; };
    if (s.has_uv) put(g->uvs, s.uv[k]);
    if (s.has_color) put(g->colors, s.color[k]);
    if (s.has_normal) put(g->normals, s.normal[k]);
    if (s.has_flags) g->corner_flags.data[c] = static_cast<int32_t>(s.flag[k]);
  }
}

}  // namespace

void MeshOps_edges_flip(Geometry* g, const IntArray* edges) {
  if (!g || !edges || edges->count == 0) return;
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || t->edge_count == 0 || t->edge_face_offsets.count < uint64_t{t->edge_count} + 1) return;
  EditSnapshot snap;
  // The old shape must be copied before the first rewrite, because the attribute transfer reads
  // from it afterwards. A failed copy returns with the mesh unchanged.
  if (g->attributes.count && !snap.take(g, false)) return;
  const uint64_t nf = Geometry_face_count(g), np = Geometry_point_count(g);
  const uint32_t* ef_off = reinterpret_cast<const uint32_t*>(t->edge_face_offsets.data);
  const uint32_t* ef = reinterpret_cast<const uint32_t*>(t->edge_faces.data);
  std::vector<uint8_t> rewritten(nf, 0);
  // What each flip overwrote, so that the whole call can be taken back
  // when the attribute transfer runs out of memory.
  struct Undo {
    CornerSnapshot s;
    uint32_t points[6];
  };
  std::vector<Undo> undo;
  uint64_t flips = 0;
  for (uint64_t i = 0; i < edges->count; ++i) {
    const uint32_t e = static_cast<uint32_t>(edges->data[i]);
    // A negative entry wraps to a large unsigned value and fails the range test. Exactly two faces
    // are required, so border edges and edges shared by three or more faces are skipped.
    if (e >= t->edge_count || ef_off[e + 1] - ef_off[e] != 2) continue;
    const uint32_t f0 = ef[ef_off[e]], f1 = ef[ef_off[e] + 1];
    if (f0 >= nf || f1 >= nf || rewritten[f0] || rewritten[f1]) continue;
    uint32_t s0, s1;
    if (MeshOps_face_corners(g, f0, &s0) != 3 || MeshOps_face_corners(g, f1, &s1) != 3) continue;
    const uint32_t a = static_cast<uint32_t>(t->edges.data[2 * uint64_t{e}]), b = static_cast<uint32_t>(t->edges.data[2 * uint64_t{e} + 1]);
    uint32_t p0[3], p1[3], c0[3], c1[3];
    for (int k = 0; k < 3; ++k) {
      c0[k] = s0 + k, c1[k] = s1 + k;
      p0[k] = static_cast<uint32_t>(g->corner_points.data[s0 + k]);
      p1[k] = static_cast<uint32_t>(g->corner_points.data[s1 + k]);
    }
    // The starting value fails the point range test below, so a face with no corner off the edge
    // is skipped.
    uint32_t f = UINT32_MAX, gg = UINT32_MAX;
    for (int k = 2; k >= 0; --k) {
      if (p0[k] != a && p0[k] != b) f = p0[k];
      if (p1[k] != a && p1[k] != b) gg = p1[k];
    }
    if (a == b || f == gg || a >= np || b >= np || f >= np || gg >= np) continue;
    // These are the two triangles about to be written. The negated comparison also rejects a NaN
    // area, which a plain "less than" test would let through.
    if (!(Half_cross(g, f, a, gg) > 1e-12f) || !(Half_cross(g, gg, b, f) > 1e-12f)) continue;
    // Slots 0 to 2 belong to f0 and 3 to 5 to f1, which is what the bases 0 and 3 passed to
    // Rewrite_triangle refer to.
    const uint32_t six[6] = {c0[0], c0[1], c0[2], c1[0], c1[1], c1[2]};
    CornerSnapshot s;
    MeshOps_corner_snapshot(g, six, 6, &s);
    const uint32_t saved[6] = {p0[0], p0[1], p0[2], p1[0], p1[1], p1[2]};
    if (!Rewrite_triangle(g, f0, a, b, f, gg, p0, c0, p1, c1, s, 0, 3) ||
        !Rewrite_triangle(g, f1, a, b, gg, f, p1, c1, p0, c0, s, 3, 0)) {
      Restore_corners(g, s);
      for (int k = 0; k < 6; ++k) g->corner_points.data[six[k]] = static_cast<int32_t>(saved[k]);  // no half-flipped pair is left behind
      continue;
    }
    // Marked only after both rewrites succeed, so a pair that was skipped can still take part in a
    // later flip.
    rewritten[f0] = rewritten[f1] = 1;
    ++flips;
    // Undo records are needed only when there is data to transfer, as that is the one later step
    // that can fail.
    if (snap.has_data) {
      undo.push_back(Undo{s, {}});
      std::copy(saved, saved + 6, undo.back().points);
    }
  }
  if (flips == 0) return;
  AttributeTable carried;
  AttributeTable_init(&carried);
  // Read before the transfer, which clears has_data on success.
  const bool transfer = snap.has_data && snap.has_attributes;
  if (!MeshOps_transfer_attributes_aside(g, &snap, 0, &carried)) {
    for (auto u = undo.rbegin(); u != undo.rend(); ++u) {
      Restore_corners(g, u->s);
      for (int k = 0; k < 6; ++k) g->corner_points.data[u->s.corner[k]] = static_cast<int32_t>(u->points[k]);
    }
    return;
  }
  const ChannelLayout l = MeshOps_channel_layout(g);
  // Corner normals moved with their corners in the rewrite; normals in another layout did not
  // follow the new faces and are dropped.
  if (g->has_normals && !l.normal_corner) {
    VectorArray_free(&g->normals);
    g->has_normals = 0;
  }
  g->corner_flag_summary = 0;
  Geometry_invalidate(g);
  // Without a transfer the carried table is still empty, and swapping it in would wipe the mesh's
  // own. After a swap, the free below releases the old table.
  if (transfer) std::swap(g->attributes, carried);
  AttributeTable_free(&carried);
}

}  // namespace brim
