// Stitching one patch into a mesh, and the one-call fill of a single loop
// that builds, orients and stitches it.
#include <algorithm>
#include <cmath>

#include "meshops/fill_holes/fill_holes.h"

namespace brim {

namespace {

// A point-sized (or otherwise mis-sized) channel becomes one value per
// corner, read through the corner's point; corners past the channel get 0.
int Channel_to_corners(const Geometry* g, VectorArray* channel) {
  const uint64_t nc = Geometry_corner_count(g);
  const uint64_t have = VectorArray_length(channel);
  // Only the length decides: a channel with one value per corner is taken as it is.
  if (have == nc) return 1;
  VectorArray out;
  VectorArray_init(&out);
  if (!VectorArray_resize(&out, nc)) return 0;
  for (uint64_t c = 0; c < nc; ++c) {
    const uint32_t p = static_cast<uint32_t>(g->corner_points.data[c]);
    // Corners 0, 1, 2, 0, 2, 3 over 4 point values become 6 values, with those of points 0 and 2
    // repeated.
    const Vec3 value = p < have ? VectorArray_get(channel, p) : Vec3{0, 0, 0};
    out.x.data[c] = value.x, out.y.data[c] = value.y, out.z.data[c] = value.z;
  }
  // The old storage is freed and the new one moves into the channel, so out is not freed.
  VectorArray_free(channel);
  *channel = out;
  return 1;
}

// Sums the cross products of the triangles fanned out from the first corner, which also suits
// concave faces because triangles turned the other way subtract. A unit square in the xy plane
// sums to (0, 0, 2) and gives (0, 0, 1).
Vec3 Fan_normal(const Geometry* g, const int32_t* corners, uint32_t size) {
  const VectorArray& p = g->positions;
  const Vec3 p0 = VectorArray_get(&p, static_cast<uint32_t>(corners[0]));
  float s[3] = {0, 0, 0};
  for (uint32_t i = 1; i + 1 < size; ++i) {
    const Vec3 a = VectorArray_get(&p, static_cast<uint32_t>(corners[i]));
    const Vec3 b = VectorArray_get(&p, static_cast<uint32_t>(corners[i + 1]));
    const float ax = a.x - p0.x, ay = a.y - p0.y, az = a.z - p0.z;
    const float bx = b.x - p0.x, by = b.y - p0.y, bz = b.z - p0.z;
    s[0] += ay * bz - az * by;
    s[1] += az * bx - ax * bz;
    s[2] += ax * by - ay * bx;
  }
  const float len2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
  // The sum is twice the area, so a face below about 5e-7 in area gets a zero normal instead of a
  // division by almost nothing.
  if (len2 < 1e-12f) return Vec3{0, 0, 0};
  const float len = std::sqrt(len2);
  return Vec3{s[0] / len, s[1] / len, s[2] / len};
}

}  // namespace

// Patch corners below base_points name mesh points, the others name the patch's own points.
// Nothing is rolled back: a 0 can leave the mesh partly extended.
int HolePatch_append(Geometry* geometry, const HolePatch* patch, uint64_t base_points) {
  if (!geometry || !patch) return 0;
  // New corners add one value each, so every channel in use must first hold one value per corner.
  if (geometry->has_normals && !Channel_to_corners(geometry, &geometry->normals)) return 0;
  if (geometry->has_uvs && !Channel_to_corners(geometry, &geometry->uvs)) return 0;
  if (geometry->has_colors && !Channel_to_corners(geometry, &geometry->colors)) return 0;

  // Taken before anything grows: old_points is where the patch's points will start, and
  // old_corners decides below whether corner_flags was complete.
  const uint64_t old_points = Geometry_point_count(geometry);
  const uint64_t old_corners = Geometry_corner_count(geometry);
  const uint64_t new_points = VectorArray_length(&patch->points);
  const uint64_t new_corners = patch->corners.count;
  const uint64_t new_faces = patch->face_sizes.count;
  // One offset more than there are faces leaves room for the leading 0 of a mesh that has none
  // yet.
  if (!VectorArray_reserve_more(&geometry->positions, new_points) ||
      !PodArray_reserve_more(AsPod(&geometry->corner_points), new_corners) ||
      !PodArray_reserve_more(AsPod(&geometry->face_offsets), new_faces + 1))
    return 0;
  if (geometry->has_normals && !VectorArray_reserve_more(&geometry->normals, new_corners)) return 0;
  if (geometry->has_uvs && !VectorArray_reserve_more(&geometry->uvs, new_corners)) return 0;
  if (geometry->has_colors && !VectorArray_reserve_more(&geometry->colors, new_corners)) return 0;
  // Points go in before the faces, because Fan_normal reads their positions.
  if (!VectorArray_append(&geometry->positions, &patch->points)) return 0;
  if (geometry->face_offsets.count == 0 && !IntArray_push(&geometry->face_offsets, 0)) return 0;

  uint64_t at = 0;
  for (uint64_t f = 0; f < new_faces; ++f) {
    const uint32_t size = static_cast<uint32_t>(patch->face_sizes.data[f]);
    // Kept as an index, not a pointer, because the pushes below may move the array.
    const uint64_t first = geometry->corner_points.count;
    for (uint32_t k = 0; k < size; ++k) {
      const uint64_t i = static_cast<uint32_t>(patch->corners.data[at + k]);
      // With base_points 100 and a mesh that earlier patches grew to 110 points, corner 5 stays 5
      // and corner 100 becomes 110.
      const uint64_t point = i < base_points ? i : i - base_points + old_points;
      if (!IntArray_push(&geometry->corner_points, static_cast<int32_t>(point))) return 0;
    }
    at += size;
    if (!IntArray_push(&geometry->face_offsets, static_cast<int32_t>(geometry->corner_points.count))) return 0;
    const Vec3 normal = Fan_normal(geometry, geometry->corner_points.data + first, size);
    for (uint32_t k = 0; k < size; ++k) {
      // All corners of a new face share its flat normal, and get zero uvs and a color of 1 in each
      // component.
      if (geometry->has_normals && !VectorArray_push(&geometry->normals, normal)) return 0;
      if (geometry->has_uvs && !VectorArray_push(&geometry->uvs, Vec3{0, 0, 0})) return 0;
      if (geometry->has_colors && !VectorArray_push(&geometry->colors, Vec3{1, 1, 1})) return 0;
    }
  }
  // Flags are extended with 0 only if they covered every old corner; an empty list stays empty.
  if (geometry->corner_flags.count == old_corners && old_corners > 0 &&
      !IntArray_resize_fill(&geometry->corner_flags, Geometry_corner_count(geometry), 0))
    return 0;

  const uint64_t faces = Geometry_face_count(geometry), corners = Geometry_corner_count(geometry);
  const uint64_t points = Geometry_point_count(geometry);
  AttributeTable& table = geometry->attributes;
  for (uint64_t i = 0; i < table.count; ++i) {
    AttributeEntry* e = &table.entries[i];
    if (e->name_hash == 0) continue;
    uint64_t n;
    if (e->domain == kGeometryDomainPoint)
      n = points;
    else if (e->domain == kGeometryDomainFace)
      n = faces;
    else if (e->domain == kGeometryDomainCorner || e->domain == kGeometryDomainCornerAlt)
      n = corners;
    else
      continue;
    // Attributes tied to points, faces or corners must follow the new counts; those of other
    // domains were skipped above.
    if (e->count != n && !Attribute_resize(e, n)) return 0;
  }
  Geometry_invalidate(geometry);
  return 1;
}

// Builds the patch apart from the mesh, so a failed build leaves the geometry unchanged.
int HolePatch_fill_loop(Geometry* geometry, const uint32_t* points, uint64_t count, int32_t style,
                        const float normal[3]) {
  if (!geometry || !points || !normal) return 0;
  HolePatch patch;
  HolePatch_init(&patch);
  if (!HolePatch_build_ex(geometry, points, count, style, 0.0, 1, &patch)) {
    HolePatch_free(&patch);
    return 0;
  }
  // Face the patch along the caller's normal.
  const VectorArray& p = geometry->positions;
  const Vec3 p0 = VectorArray_get(&p, points[0]);
  float fan[3] = {0, 0, 0};
  for (uint64_t i = 1; i + 1 < count; ++i) {
    const Vec3 a = VectorArray_get(&p, points[i]), b = VectorArray_get(&p, points[i + 1]);
    const float ax = a.x - p0.x, ay = a.y - p0.y, az = a.z - p0.z;
    const float bx = b.x - p0.x, by = b.y - p0.y, bz = b.z - p0.z;
    fan[0] += ay * bz - az * by;
    fan[1] += az * bx - ax * bz;
    fan[2] += ax * by - ay * bx;
  }
  // The rim's fan gives the side the loop faces. If that is opposite to the caller's normal, each
  // face is turned by reversing its corners, 4, 7, 9 into 9, 7, 4. A product of 0, as from a zero
  // normal, leaves the winding as built.
  if (fan[0] * normal[0] + fan[1] * normal[1] + fan[2] * normal[2] < 0.0f) {
    uint64_t at = 0;
    for (uint64_t f = 0; f < patch.face_sizes.count; ++f) {
      const uint32_t size = static_cast<uint32_t>(patch.face_sizes.data[f]);
      std::reverse(patch.corners.data + at, patch.corners.data + at + size);
      at += size;
    }
  }
  // Marks where the new corners begin, so it has to be read before the append.
  const uint64_t first_corner = Geometry_corner_count(geometry);
  // The base is the current point count, so the patch's corner numbers carry over unchanged.
  const int ok = HolePatch_append(geometry, &patch, Geometry_point_count(geometry));
  HolePatch_free(&patch);
  if (!ok) return 0;
  // Replaces the flat face normals that HolePatch_append wrote with the caller's normal at unit
  // length, on the new corners only.
  if (geometry->has_normals && VectorArray_length(&geometry->normals) == Geometry_corner_count(geometry)) {
    const float len2 = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
    Vec3 n{0, 0, 0};
    // A normal too short to scale gives zero vectors instead.
    if (!(len2 < 1e-12f)) {
      const float len = std::sqrt(len2);
      n = Vec3{normal[0] / len, normal[1] / len, normal[2] / len};
    }
    for (uint64_t c = first_corner; c < Geometry_corner_count(geometry); ++c)
      geometry->normals.x.data[c] = n.x, geometry->normals.y.data[c] = n.y, geometry->normals.z.data[c] = n.z;
  }
  return 1;
}

}  // namespace brim
