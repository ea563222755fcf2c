// Stitching the filled loops' patches into the output in loop order, with
// the per-corner channels, named attributes and patch lists kept in step,
// and the smooth corner normals of patches that bring their own points.
#include <algorithm>
#include <cmath>

#include "meshops/fill_holes/fill_holes_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Merges the patches of all filled loops into the output mesh and keeps its channels, attributes
// and patch lists the same length as the faces, corners and points they describe.
// FillHoles_assemble first totals the new faces and corners, reserves room and extends per-corner
// and per-face data, then appends the patches loop by loop, and last brings point-sized data up to
// the new point count. Corner normals are added during the loop, either as the loop's plane normal
// or through FillHoles_patch_normals, which sums Face_newell results per point.
Vec3 Face_newell(const Geometry* g, uint32_t c0, uint32_t c1) {
  const VectorArray& p = g->positions;
  const int32_t* cp = g->corner_points.data;
  Vec3 n{0, 0, 0};
  for (uint32_t c = c0; c < c1; ++c) {
    // The last corner pairs with the first to close the outline. The result is twice the area
    // long: a counter-clockwise unit square in the xy plane gives (0, 0, 2), so larger faces weigh
    // more in the sums.
    const uint32_t i = static_cast<uint32_t>(cp[c]), j = static_cast<uint32_t>(cp[c + 1 < c1 ? c + 1 : c0]);
    const float xi = p.x.data[i], yi = p.y.data[i], zi = p.z.data[i];
    const float xj = p.x.data[j], yj = p.y.data[j], zj = p.z.data[j];
    n.x += (yi - yj) * (zi + zj);
    n.y += (zi - zj) * (xi + xj);
    n.z += (xi - xj) * (yi + yj);
  }
  return n;
}

int Extend(VectorArray* a, uint64_t n, Vec3 value) { return VectorArray_resize_fill(a, n, value); }

}  // namespace

// Expects the normal channel to end exactly where first_face's corners begin, since it appends one
// normal per corner in corner order. Only faces from first_face on are summed, so the surrounding
// mesh does not bend the patch's normals.
int FillHoles_patch_normals(Geometry* geometry, uint64_t first_face) {
  const uint64_t nf = Geometry_face_count(geometry);
  if (first_face >= nf) return 1;
  const int32_t* off = geometry->face_offsets.data;
  const uint32_t c0 = static_cast<uint32_t>(off[first_face]), c1 = static_cast<uint32_t>(off[nf]);
  const uint64_t nc = c1 - c0;
  HeapScope scope;
  int32_t* points = scope.alloc_array<int32_t>(nc + 1);
  Vec3* sums = scope.calloc_array<Vec3>(nc + 1);
  Vec3* face_n = scope.alloc_array<Vec3>(nf - first_face);
  if (!points || !sums || !face_n) return 0;
  for (uint64_t c = 0; c < nc; ++c) points[c] = geometry->corner_points.data[c0 + c];
  std::sort(points, points + nc);
  const uint64_t distinct = static_cast<uint64_t>(std::unique(points, points + nc) - points);
  // Sorted distinct points give dense slots, so the sums are sized by the patch and not by the
  // mesh. Corners 9, 4, 7, 4 become 4, 7, 9, and point 7 gets slot 1.
  auto slot = [&](int32_t point) { return std::lower_bound(points, points + distinct, point) - points; };
  for (uint64_t f = first_face; f < nf; ++f) {
    const uint32_t a = static_cast<uint32_t>(off[f]), b = static_cast<uint32_t>(off[f + 1]);
    const Vec3 n = Face_newell(geometry, a, b);
    face_n[f - first_face] = n;
    for (uint32_t c = a; c < b; ++c) {
      Vec3& s = sums[slot(geometry->corner_points.data[c])];
      s.x += n.x, s.y += n.y, s.z += n.z;
    }
  }
  if (!VectorArray_reserve_more(&geometry->normals, nc)) return 0;
  // A second pass is needed because a point's sum is complete only after every new face has been
  // added.
  for (uint64_t f = first_face; f < nf; ++f) {
    const uint32_t a = static_cast<uint32_t>(off[f]), b = static_cast<uint32_t>(off[f + 1]);
    for (uint32_t c = a; c < b; ++c) {
      Vec3 n = sums[slot(geometry->corner_points.data[c])];
      // Opposed faces can cancel out at a point; the corner then takes its own face's normal.
      if (n.x * n.x + n.y * n.y + n.z * n.z < 1e-30f) n = face_n[f - first_face];
      const float len2 = n.x * n.x + n.y * n.y + n.z * n.z;
      Vec3 out{0, 0, 1};
      if (len2 > 1e-30f) {
        // Squared lengths fall into three bands: up to 1e-30 keeps (0, 0, 1), below 1e-12 gives a
        // zero vector, and the rest are normalised. A sum of length 1e-8 squares to 1e-16 and so
        // becomes zero.
        if (len2 < 1e-12f) {
          out = Vec3{0, 0, 0};
        } else {
          const float len = std::sqrt(len2);
          out = Vec3{n.x / len, n.y / len, n.z / len};
        }
      }
      if (!VectorArray_push(&geometry->normals, out)) return 0;
    }
  }
  return 1;
}

// Needs records[i] to belong to loop i, and input_points to be the point count the patches were
// built on. A 0 can come after some arrays have grown, so the result is then only partly
// assembled.
int FillHoles_assemble(FillHolesResult* result, uint64_t input_points, const BoundaryLoopList* loops,
                       const HoleFillRecord* records, const FillHolesOptions* options) {
  Geometry* g = &result->geometry;
  const uint64_t P = input_points;
  // These counts are taken before anything grows, as the tests below compare channel lengths with
  // them to tell which channels are per corner or per face.
  const uint64_t C0 = Geometry_corner_count(g), F0 = Geometry_face_count(g);
  uint64_t NF = 0, NC = 0;
  for (uint64_t i = 0; i < loops->count; ++i) {
    if (!records[i].filled) continue;
    NF += records[i].patch.face_sizes.count;
    NC += records[i].patch.corners.count;
  }
  // Corner offsets and face indices are stored as int32_t, so larger totals are refused before any
  // array is touched.
  if (C0 + NC > INT32_MAX || F0 + NF > INT32_MAX) return 0;
  if (!PodArray_reserve(AsPod(&g->corner_points), C0 + NC) ||
      !PodArray_reserve(AsPod(&g->face_offsets), F0 + NF + 1) ||
      !PodArray_reserve(AsPod(&result->patch_face_offsets), loops->count + 1) ||
      !PodArray_reserve(AsPod(&result->patch_faces), NF) || !IntArray_push(&result->patch_face_offsets, 0))
    return 0;
  // Normals that will be recomputed, or that are not stored per corner, are not extended.
  const bool extend_normals = !options->recompute_normals && g->has_normals && VectorArray_length(&g->normals) == C0;
  if (extend_normals && !VectorArray_reserve(&g->normals, C0 + NC)) return 0;

  // Per-corner channels and attributes take their new entries up front.
  if (g->has_uvs && VectorArray_length(&g->uvs) == C0 && !Extend(&g->uvs, C0 + NC, Vec3{0, 0, 0})) return 0;
  if (g->has_colors && VectorArray_length(&g->colors) == C0 && !Extend(&g->colors, C0 + NC, Vec3{1, 1, 1})) return 0;
  if (g->corner_flags.count == C0 && !IntArray_resize_fill(&g->corner_flags, C0 + NC, 0)) return 0;
  AttributeTable& table = g->attributes;
  for (uint64_t i = 0; i < table.count; ++i) {
    AttributeEntry* e = &table.entries[i];
    if (e->name_hash == 0) continue;
    if (e->domain == kGeometryDomainFace && e->count == F0 && !Attribute_resize(e, F0 + NF)) return 0;
    if ((e->domain == kGeometryDomainCorner || e->domain == kGeometryDomainCornerAlt) && e->count == C0 &&
        !Attribute_resize(e, C0 + NC))
      return 0;
    // Edge values are emptied, not extended, unlike the face and corner ones.
    if (e->domain == kGeometryDomainEdge && e->count != 0 && !Attribute_resize(e, 0)) return 0;
  }

  for (uint64_t i = 0; i < loops->count; ++i) {
    const HoleFillRecord& r = records[i];
    if (r.filled) {
      // Read anew for each loop, before its points go in, because earlier patches have already
      // moved the end of the point list.
      const uint64_t B = Geometry_point_count(g);
      const uint64_t first_face = Geometry_face_count(g);
      if (!VectorArray_append(&g->positions, &r.patch.points)) return 0;
      uint64_t at = 0;
      for (uint64_t f = 0; f < r.patch.face_sizes.count; ++f) {
        const uint32_t size = static_cast<uint32_t>(r.patch.face_sizes.data[f]);
        for (uint32_t k = 0; k < size; ++k) {
          const uint64_t c = static_cast<uint32_t>(r.patch.corners.data[at + k]);
          // Existing points keep their index, and new ones move to where this patch's points
          // landed. With P = 100 and B = 108, corner 42 stays 42 and corner 103 becomes 111.
          if (!IntArray_push(&g->corner_points, static_cast<int32_t>(c < P ? c : c + B - P))) return 0;
          if (extend_normals && options->patch_style < 0 &&
              !VectorArray_push(&g->normals, Vec3{r.normal[0], r.normal[1], r.normal[2]}))
            return 0;
        }
        at += size;
        // Pushed after the face's corners, so the offset marks its end, and the face count minus
        // one is then its index.
        if (!IntArray_push(&g->face_offsets, static_cast<int32_t>(g->corner_points.count)) ||
            !IntArray_push(&result->patch_faces, static_cast<int32_t>(Geometry_face_count(g) - 1)))
          return 0;
      }
      // Runs once all of this loop's faces are in and before the next loop's, so the range from
      // first_face to the end is this patch alone.
      if (extend_normals && options->patch_style >= 0 && !FillHoles_patch_normals(g, first_face)) return 0;
    }
    // Unfilled loops get an entry too, which keeps the offsets aligned with the loops: patches of
    // 2, 0 and 1 faces give 0, 2, 2, 3.
    if (!IntArray_push(&result->patch_face_offsets, static_cast<int32_t>(result->patch_faces.count))) return 0;
  }

  // Point-sized channels and attributes follow the new points. What a new
  // point's uv or colour should be is open; it gets the value a new corner
  // gets.
  const uint64_t points = Geometry_point_count(g), corners = Geometry_corner_count(g);
  if (points > P) {
    // A channel as long as the final corner count already covers every corner, so P must differ
    // from it before the channel is taken as point-sized.
    if (g->has_uvs && VectorArray_length(&g->uvs) == P && P != corners && !Extend(&g->uvs, points, Vec3{0, 0, 0}))
      return 0;
    if (g->has_colors && VectorArray_length(&g->colors) == P && P != corners &&
        !Extend(&g->colors, points, Vec3{1, 1, 1}))
      return 0;
  }
  for (uint64_t i = 0; i < table.count; ++i) {
    AttributeEntry* e = &table.entries[i];
    if (e->name_hash != 0 && e->domain == kGeometryDomainPoint && e->count != points && !Attribute_resize(e, points))
      return 0;
  }
  // Done last, after every change to points and faces, so that nothing derived from the mesh
  // before patching is kept.
  Geometry_invalidate(g);
  Geometry_release_caches(g);
  return 1;
}

}  // namespace brim
