// Closing one loop: the triangle appender and the loop triangulation.
#include <cmath>
#include <utility>

#include "cut/caps/cut_caps.h"
#include "cut/earclip/cut_earclip.h"
#include "meshops/fill_holes/fill_holes.h"
#include "runtime/heap/heap.h"

namespace brim {

// Turns one loop of mesh points into cap faces and keeps the mesh's per-corner arrays in step with
// the faces added. Cut_cap_loop either hands the loop to the hole filler or projects it onto a
// coordinate plane, triangulates it there and appends the triangles through Cut_add_cap_triangle.
// That function reserves room in each array it will touch before it pushes anything. CapScratch
// holds the projection buffers, which are reused from loop to loop.
void CapScratch_init(CapScratch* s, int32_t fill_mode) {
  *s = CapScratch{};
  s->fill_mode = fill_mode;
}

void CapScratch_free(CapScratch* s) {
  Heap_free(s->first);
  Heap_free(s->second);
  Heap_free(s->state);
  Heap_free(s->touched);
  Heap_free(s->loop);
  Heap_free(s->loop_starts);
  Heap_free(s->parents);
  Heap_free(s->members);
  Heap_free(s->u);
  Heap_free(s->v);
  // Starting over with the old fill_mode clears the freed pointers and capacities but keeps the
  // caller's setting.
  CapScratch_init(s, s->fill_mode);
}

// Here corners is the corner count before the new face. A channel takes part only if its length
// equals that count, so one that is absent or of another length is left alone. The push function
// applies the same test and must get the same corners value.
int Cut_cap_corner_channels_reserve(Geometry* g, uint64_t corners, uint64_t count, bool normals) {
  const auto per_corner = [&](uint32_t present, const VectorArray& ch) { return present && ch.count == corners; };
  return (!normals || !per_corner(g->has_normals, g->normals) || VectorArray_reserve_more(&g->normals, count)) &&
         (!per_corner(g->has_uvs, g->uvs) || VectorArray_reserve_more(&g->uvs, count)) &&
         (!per_corner(g->has_colors, g->colors) || VectorArray_reserve_more(&g->colors, count)) &&
         (corners == 0 || g->corner_flags.count != corners ||
          PodArray_reserve_more(reinterpret_cast<PodArray*>(&g->corner_flags), count));
}

void Cut_cap_corner_channels_push(Geometry* g, uint64_t corners, uint64_t count, const Vec3* normal) {
  const auto per_corner = [&](uint32_t present, const VectorArray& ch) { return present && ch.count == corners; };
  const bool normals = normal && per_corner(g->has_normals, g->normals);
  const bool uvs = per_corner(g->has_uvs, g->uvs), colors = per_corner(g->has_colors, g->colors);
  // Flags have no presence field, so with no corners an empty array would pass for a matching one;
  // hence the extra test.
  const bool flags = corners > 0 && g->corner_flags.count == corners;
  for (uint64_t k = 0; k < count; ++k) {
    if (normals) VectorArray_push(&g->normals, *normal);
    if (uvs) VectorArray_push(&g->uvs, Vec3{0, 0, 0});
    if (colors) VectorArray_push(&g->colors, Vec3{0, 0, 0});
    if (flags) IntArray_push(&g->corner_flags, 0);
  }
}

// Returns the index of the new face, or -1 if the index limit or memory stops it. Both are settled
// before the first push, so a failed call appends nothing.
int64_t Cut_add_cap_triangle(Geometry* g, int32_t a, int32_t b, int32_t c, const float* normal) {
  const uint64_t corners = Geometry_corner_count(g);
  const uint64_t face = Geometry_face_count(g);
  if (corners + 3 > kGeometryIndexMax) return -1;
  if (!PodArray_reserve_more(reinterpret_cast<PodArray*>(&g->corner_points), 3) ||
      !PodArray_reserve_more(reinterpret_cast<PodArray*>(&g->face_offsets), 1) ||
      !Cut_cap_corner_channels_reserve(g, corners, 3, true)) {
    return -1;
  }
  IntArray_push(&g->corner_points, a);
  IntArray_push(&g->corner_points, b);
  IntArray_push(&g->corner_points, c);
  IntArray_push(&g->face_offsets, static_cast<int32_t>(corners + 3));
  const Vec3 m = normal ? Vec3{normal[0], normal[1], normal[2]} : Vec3{0, 0, 0};
  Cut_cap_corner_channels_push(g, corners, 3, &m);
  return static_cast<int64_t>(face);
}

// A fill_mode of 0 or more selects the hole filler; a negative one triangulates here. A loop of
// two points or fewer succeeds without a face. Triangles appended before a failure stay in the
// mesh.
int Cut_cap_loop(Geometry* g, const int32_t* loop, uint64_t k, Vec3 m, CapScratch* s) {
  if (k <= 2) return 1;
  const float mv[3] = {m.x, m.y, m.z};
  if (s->fill_mode >= 0) {
    static_assert(sizeof(int32_t) == sizeof(uint32_t));
    return HolePatch_fill_loop(g, reinterpret_cast<const uint32_t*>(loop), k, s->fill_mode, mv) ? 1 : 0;
  }
  if (!Heap_reserve_doubling(&s->u, &s->uv_capacity, k)) return 0;
  {
    uint64_t cap = s->uv_capacity;
    // Both buffers share uv_capacity, which only the growth of u updates. Resizing v on every call
    // brings it level again even if an earlier call failed between the two.
    void* p = Heap_realloc(s->v, cap * sizeof(float));
    if (!p) return 0;
    s->v = static_cast<float*>(p);
  }
  const float ax = std::fabs(m.x), ay = std::fabs(m.y), az = std::fabs(m.z);
  const FloatArray* cu;
  const FloatArray* cv;
  // Dropping the axis where m is largest keeps the projection from collapsing to a line.
  // Cut_cap_drop_axis makes the same choice, ties included.
  if (ax > ay && ax > az) {
    cu = &g->positions.y;
    cv = &g->positions.z;
  } else if (ay > az) {
    cu = &g->positions.x;
    cv = &g->positions.z;
  } else {
    cu = &g->positions.x;
    cv = &g->positions.y;
  }
  for (uint64_t i = 0; i < k; ++i) {
    s->u[i] = cu->data[loop[i]];
    s->v[i] = cv->data[loop[i]];
  }
  int sign = 0;
  bool convex = true;
  for (uint64_t i = 0; i < k && convex; ++i) {
    const uint64_t p = (i + k - 1) % k, q = (i + 1) % k;
    // Cross product at corner i, positive for a left turn: (0,0), (1,0), (1,1) gives 1 * 1 - 1 * 0
    // = 1. Turns of both signs mean the loop is not convex.
    const double c = (static_cast<double>(s->u[i]) - s->u[p]) * (static_cast<double>(s->v[q]) - s->v[p]) -
                     (static_cast<double>(s->u[q]) - s->u[p]) * (static_cast<double>(s->v[i]) - s->v[p]);
    const int sg = c > 1e-12 ? 1 : (c < -1e-12 ? -1 : 0);
    if (sg == 0) continue;
    if (sign == 0) {
      sign = sg;
    } else if (sg != sign) {
      convex = false;
    }
  }
  TriangleList tris;
  TriangleList_init(&tris);
  // A convex loop is fanned from its first point: k = 5 gives (0,1,2), (0,2,3), (0,3,4). If every
  // corner was straight, sign is still 0 and the ear clipper gets the loop.
  if (convex && sign != 0) {
    for (uint64_t j = 2; j < k; ++j) {
      if (!TriangleList_push(&tris, 0, static_cast<int32_t>(j - 1), static_cast<int32_t>(j))) {
        TriangleList_free(&tris);
        return 0;
      }
    }
  } else if (!EarClip2D_triangulate(s->u, s->v, k, &tris)) {
    TriangleList_free(&tris);
    return 0;
  }
  // Triangles wind with the loop, turned once when the loop winds against
  // m: a zero-area triangle has no normal to judge by. Only a loop without
  // area along m falls back to each triangle's own normal.
  const int winding = Cut_cap_loop_winding(g, loop, k, m);
  const VectorArray& P = g->positions;
  for (uint64_t t = 0; t < tris.count; ++t) {
    int32_t* tri = tris.items + 3 * t;
    // Puts the three loop positions in ascending order, which is the loop's own direction: (4,2,0)
    // becomes (0,2,4).
    if (winding != 0) Cut_cap_wind_with_loop(tri);
    int32_t a = loop[tri[0]], b = loop[tri[1]], c = loop[tri[2]];
    if (winding < 0) {
      std::swap(b, c);
    } else if (winding == 0) {
      const Vec3 pa = VectorArray_get(&P, a), pb = VectorArray_get(&P, b), pc = VectorArray_get(&P, c);
      const float ux = pb.x - pa.x, uy = pb.y - pa.y, uz = pb.z - pa.z;
      const float vx = pc.x - pa.x, vy = pc.y - pa.y, vz = pc.z - pa.z;
      const float dot = (uy * vz - uz * vy) * m.x + (uz * vx - ux * vz) * m.y + (ux * vy - uy * vx) * m.z;
      if (dot < 0) std::swap(b, c);
    }
    if (Cut_add_cap_triangle(g, a, b, c, mv) < 0) {
      TriangleList_free(&tris);
      return 0;
    }
  }
  TriangleList_free(&tris);
  return 1;
}

}  // namespace brim
