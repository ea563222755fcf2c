// Filling one cap loop: polygon, centroid fan, ear clipping or patch.
#include <cmath>

#include "cut/cap_loops/cap_loops.h"
#include "cut/caps/cut_caps.h"
#include "cut/earclip/cut_earclip.h"
#include "meshops/fill_holes/fill_holes.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// When points and corners are equally many, as in a lone triangle, the length cannot tell the two
// layouts apart and the answer is false.
bool NormalsPerCorner(const Geometry* g) {
  const uint64_t corners = Geometry_corner_count(g);
  return g->has_normals && g->normals.count == corners && corners != Geometry_point_count(g);
}

// The loop as one face, turned to face n.
int AddPolygon(Geometry* g, int32_t* loop, uint64_t count, Vec3 n, Vec3 unit) {
  // Reverses in place, so loop must be the caller's to change; CapLoop_fill passes its scratch
  // copy. A winding of 0 keeps the order.
  if (Cut_cap_loop_winding(g, loop, count, n) < 0) {
    for (uint64_t i = 0, j = count - 1; i < j; ++i, --j) {
      const int32_t t = loop[i];
      loop[i] = loop[j];
      loop[j] = t;
    }
  }
  const uint64_t corners = Geometry_corner_count(g);
  if (corners + count > kGeometryIndexMax) return 0;
  const bool per_corner = NormalsPerCorner(g);
  // All room is reserved before the first push, so a refusal cannot leave corners without their
  // closing face offset.
  if (!PodArray_reserve_more(AsPod(&g->corner_points), count) || !PodArray_reserve_more(AsPod(&g->face_offsets), 1) ||
      !Cut_cap_corner_channels_reserve(g, corners, count, per_corner)) {
    return 0;
  }
  for (uint64_t i = 0; i < count; ++i) IntArray_push(&g->corner_points, loop[i]);
  // An offset marks the end of its face: 12 corners before and a loop of 5 push 17. corners must
  // therefore be the count from before the pushes.
  IntArray_push(&g->face_offsets, static_cast<int32_t>(corners + count));
  Cut_cap_corner_channels_push(g, corners, count, per_corner ? &unit : nullptr);
  return 1;
}

// Swaps b and c when the triangle's own normal points against n. A zero-area triangle has a dot
// product of 0 and keeps its order.
int AddOriented(Geometry* g, int32_t a, int32_t b, int32_t c, Vec3 n, Vec3 unit) {
  const Vec3 pa = VectorArray_get(&g->positions, a), pb = VectorArray_get(&g->positions, b),
             pc = VectorArray_get(&g->positions, c);
  const Vec3 m = Vec3_cross(Vec3_sub(pb, pa), Vec3_sub(pc, pa));
  const bool keep = m.x * n.x + m.y * n.y + m.z * n.z >= 0;
  return CapLoop_add_triangle(g, a, keep ? b : c, keep ? c : b, unit, 0) >= 0;
}

}  // namespace

// Every channel is compared with the count from before the push, since the new position itself
// changes the point count. That old count is also the new index.
int64_t CapLoop_add_point(Geometry* g, Vec3 p, Vec3 normal) {
  const uint64_t old = Geometry_point_count(g), corners = Geometry_corner_count(g);
  if (old >= kGeometryIndexMax) return -1;
  // A channel per corner is not one per point that the point count caught
  // up with while points were added.
  const auto per_point = [&](uint32_t present, const VectorArray& ch) {
    return present && ch.count == old && ch.count != corners;
  };
  const bool normals = per_point(g->has_normals, g->normals);
  const bool uvs = per_point(g->has_uvs, g->uvs);
  const bool colors = per_point(g->has_colors, g->colors);
  if (!VectorArray_push(&g->positions, p)) return -1;
  if ((normals && !VectorArray_push(&g->normals, normal)) || (uvs && !VectorArray_push(&g->uvs, Vec3{0, 0, 0})) ||
      (colors && !VectorArray_push(&g->colors, Vec3{1, 1, 1}))) {
    return -1;
  }
  return static_cast<int64_t>(old);
}

int64_t CapLoop_add_triangle(Geometry* g, int32_t a, int32_t b, int32_t c, Vec3 normal, int32_t direct) {
  if (!direct) {
    const float nv[3] = {normal.x, normal.y, normal.z};
    return Cut_add_cap_triangle(g, a, b, c, nv);
  }
  // Both counts are read before the pushes: corners gives the new end offset and face the returned
  // index. The pushes go unchecked because the caller has reserved the room.
  const uint64_t corners = Geometry_corner_count(g);
  const uint64_t face = Geometry_face_count(g);
  IntArray_push(&g->corner_points, a);
  IntArray_push(&g->corner_points, b);
  IntArray_push(&g->corner_points, c);
  IntArray_push(&g->face_offsets, static_cast<int32_t>(corners + 3));
  Cut_cap_corner_channels_push(g, corners, 3, &normal);
  return static_cast<int64_t>(face);
}

// Copies the loop into scratch as mesh indices, then chooses the fill: a patch, one polygon, a fan
// when the corners do not turn both ways, or ear clipping.
int CapLoop_fill(Geometry* g, const WeldPoints* welded, const int32_t* loop_in, uint64_t count, Vec3 n,
                 CapFillScratch* s, float tolerance, int32_t mode, int32_t mesh_points) {
  if (count <= 2) return 1;
  // Capacity doubles from 32, so 100 points reserve 128. It is raised only after all three arrays
  // have grown; a failure midway keeps the pointers already moved and the old, smaller capacity.
  if (count > s->capacity) {
    uint64_t cap = s->capacity ? s->capacity : 32;
    while (cap < count) cap *= 2;
    float* u = static_cast<float*>(Heap_realloc(s->u, cap * sizeof(float)));
    if (!u) return 0;
    s->u = u;
    float* v = static_cast<float*>(Heap_realloc(s->v, cap * sizeof(float)));
    if (!v) return 0;
    s->v = v;
    int32_t* pts = static_cast<int32_t*>(Heap_realloc(s->points, cap * sizeof(int32_t)));
    if (!pts) return 0;
    s->points = pts;
    s->capacity = cap;
  }
  const Vec3 unit = Vec3_normalize(n);
  int32_t* loop = s->points;
  for (uint64_t i = 0; i < count; ++i) {
    if (mesh_points) {
      loop[i] = loop_in[i];
    } else {
      // Welded points are not in the mesh yet, so each is appended and the loop takes its new
      // index.
      const float* q = welded->xyz + 3 * static_cast<uint64_t>(loop_in[i]);
      const int64_t id = CapLoop_add_point(g, Vec3{q[0], q[1], q[2]}, unit);
      if (id < 0) return 0;
      loop[i] = static_cast<int32_t>(id);
    }
  }
  // Mode 2 asks for patch style 1. A loop of welded points in such a mode goes on to the
  // triangulation below.
  if (mode >= 2 && mesh_points) {
    const float nv[3] = {n.x, n.y, n.z};
    return HolePatch_fill_loop(g, reinterpret_cast<const uint32_t*>(loop), count, mode - 1, nv) ? 1 : 0;
  }
  if (mode == kCapModePolygon) return AddPolygon(g, loop, count, n, unit);

  // Project on the plane by dropping the dominant axis of the unit normal.
  const float ax = std::fabs(unit.x), ay = std::fabs(unit.y), az = std::fabs(unit.z);
  // Dropping the largest component keeps the projection from collapsing: normal (0, 0, 1) leaves x
  // and y. Dropping y mirrors the loop, so the tests below use the absolute area and count turns
  // of both signs.
  const int drop = (ax > ay && ax > az) ? 0 : (ay > az ? 1 : 2);
  for (uint64_t i = 0; i < count; ++i) {
    const Vec3 p = VectorArray_get(&g->positions, loop[i]);
    s->u[i] = drop == 0 ? p.y : p.x;
    s->v[i] = drop == 2 ? p.y : p.z;
  }
  double perimeter = 0, area2 = 0, k = 1;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t j = (i + 1) % count;
    const double x0 = s->u[i], y0 = s->v[i], x1 = s->u[j], y1 = s->v[j];
    perimeter += std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    area2 += x0 * y1 - x1 * y0;
    k = std::fmax(k, std::fmax(std::fabs(x0), std::fabs(y0)));
  }
  // Rounding in the products grows with the square of the coordinates, so the threshold does too:
  // 1e-6 for coordinates up to 1000, and at least 1e-12 because k starts at 1.
  double t = k * 1e-12 * k;
  if (tolerance > 0) t = std::fmax(t, double(tolerance) * perimeter);
  int positive = 0, negative = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t j = (i + 1) % count, l = (i + 2) % count;
    // The turn at corner j, as a cross product over three consecutive points. Values within t
    // count as straight and vote for neither side.
    const double z = (double(s->u[j]) - s->u[i]) * (double(s->v[l]) - s->v[i]) -
                     (double(s->v[j]) - s->v[i]) * (double(s->u[l]) - s->u[i]);
    if (z > t) ++positive;
    if (z < -t) ++negative;
  }
  const double a = std::fabs(area2);
  // a is twice the area, so this asks whether the area is at most tolerance times perimeter. A
  // strip of 1 by 0.0015 with tolerance 0.001 has a = 0.003 against 0.004006 and becomes one
  // polygon.
  if (a <= t || (tolerance > 0 && a <= 2.0 * double(tolerance) * perimeter)) {
    return AddPolygon(g, loop, count, n, unit);
  }
  if (positive == 0 || negative == 0) {
    // The hub is the mean of the corners, summed in double, and each loop edge forms one triangle
    // with it.
    double cx = 0, cy = 0, cz = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const Vec3 p = VectorArray_get(&g->positions, loop[i]);
      cx += p.x, cy += p.y, cz += p.z;
    }
    const Vec3 c{float(cx / double(count)), float(cy / double(count)), float(cz / double(count))};
    int64_t centre;
    centre = CapLoop_add_point(g, c, unit);
    if (centre < 0) return 0;
    for (uint64_t i = 0; i < count; ++i) {
      if (!AddOriented(g, loop[i], loop[(i + 1) % count], static_cast<int32_t>(centre), n, unit)) return 0;
    }
    return 1;
  }
  // Ear-clipped triangles wind with the loop (zero-area ones have no
  // normal to judge by); only a loop without area along n judges each
  // triangle by its own normal.
  const int winding = Cut_cap_loop_winding(g, loop, count, n);
  TriangleList tris;
  TriangleList_init(&tris);
  // The triples are positions in the loop, not mesh indices, and go through loop[] below.
  int ok = EarClip2D_triangulate(s->u, s->v, count, &tris);
  for (uint64_t i = 0; ok && i < tris.count; ++i) {
    int32_t* tri = tris.items + 3 * i;
    if (winding == 0) {
      ok = AddOriented(g, loop[tri[0]], loop[tri[1]], loop[tri[2]], n, unit);
      continue;
    }
    Cut_cap_wind_with_loop(tri);
    // A loop wound against n swaps the last two corners: (0, 1, 2) becomes (0, 2, 1).
    const int32_t a = loop[tri[0]], b = loop[winding > 0 ? tri[1] : tri[2]], c = loop[winding > 0 ? tri[2] : tri[1]];
    ok = CapLoop_add_triangle(g, a, b, c, unit, 0) >= 0;
  }
  // Failures end the loop through ok instead of returning, so the list is freed on every path.
  TriangleList_free(&tris);
  return ok;
}

}  // namespace brim
