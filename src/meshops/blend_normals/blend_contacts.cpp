// Contacts against a second mesh: for every point, the closest spot of the
// other mesh within d and the other mesh's normal there, interpolated from
// its corner normals (so hard edges of the other mesh are respected) or its
// point normals.
#include <cmath>
#include <cstring>

#include "geometry/measure/geometry_measure.h"
#include "geometry/normals/normals.h"
#include "meshops/blend_normals/blend_normals_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

// Holds the per-point contact buffers and fills them from a second mesh. The search first tries to
// reject the whole job by bounding boxes, then gets a triangle tree for the other mesh, and
// prepares normals only when some point lies near that tree's box. Each near point takes its
// closest triangle, and the weights of that hit blend the normals into one direction and locate
// the spot for the signed distance. Points without a contact are skipped, so they keep the zeros
// the buffers were allocated with.
int BlendContacts_alloc(BlendContacts* c, uint64_t n) {
  std::memset(c, 0, sizeof(*c));
  // With n = 0 one element is still requested, so a null pointer below means a failed allocation
  // and not an empty mesh; count stays 0.
  const uint64_t m = n ? n : 1;
  c->distance = static_cast<float*>(Heap_calloc_array(m, sizeof(float)));
  c->signed_distance = static_cast<float*>(Heap_calloc_array(m, sizeof(float)));
  c->tx = static_cast<float*>(Heap_calloc_array(m, sizeof(float)));
  c->ty = static_cast<float*>(Heap_calloc_array(m, sizeof(float)));
  c->tz = static_cast<float*>(Heap_calloc_array(m, sizeof(float)));
  c->source = static_cast<uint32_t*>(Heap_calloc_array(m, sizeof(uint32_t)));
  c->found = static_cast<uint8_t*>(Heap_calloc_array(m, 1));
  c->count = n;
  if (c->distance && c->signed_distance && c->tx && c->ty && c->tz && c->source && c->found) return 1;
  BlendContacts_free(c);
  return 0;
}

void BlendContacts_free(BlendContacts* c) {
  if (!c) return;
  Heap_free(c->distance);
  Heap_free(c->signed_distance);
  Heap_free(c->tx);
  Heap_free(c->ty);
  Heap_free(c->tz);
  Heap_free(c->source);
  Heap_free(c->found);
  std::memset(c, 0, sizeof(*c));
}

// Stored normals are used only if there is one per point; otherwise they are computed from the
// mesh. Whatever out held is freed first, so it must be initialised before the call. An empty mesh
// returns 0.
int BlendNormals_base_normals(const Geometry* g, VectorArray* out) {
  VectorArray_free(out);
  const uint64_t n = Geometry_point_count(g);
  if (n == 0) return 0;
  if (g->has_normals && VectorArray_length(&g->normals) == n) return VectorArray_copy(&g->normals, out) ? 1 : 0;
  *out = MeshOps_vertex_normals(g);
  if (VectorArray_length(out) == n) return 1;
  VectorArray_free(out);
  return 0;
}

// Works in place; each index touches only its own slot, so the ranges can run side by side.
void BlendNormals_normalize_all(VectorArray* v) {
  const uint64_t n = VectorArray_length(v);
  Parallel_for_from(kBlendParallelFrom, 0, n, kBlendGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) VectorArray_set(v, i, BlendNormals_unit_or_up(VectorArray_get(v, i)));
  });
}

// Blends the corner normals m by the weights b and finds the matching spot on the triangle.
// Weights 0.5, 0.5, 0 over (1,0,0) and (0,1,0) give q2 = 0.5 and a normal near (0.707, 0.707, 0).
// The ids in tri must already be in range, and a return of 0 leaves all outputs unwritten.
int BlendNormals_interpolate(const VectorArray* points, const uint32_t tri[3], const Vec3 m[3], const float b[3],
                             Vec3* spot, Vec3* normal, Vec3* face) {
  const Vec3 q{b[0] * m[0].x + b[1] * m[1].x + b[2] * m[2].x, b[0] * m[0].y + b[1] * m[1].y + b[2] * m[2].y,
               b[0] * m[0].z + b[1] * m[1].z + b[2] * m[2].z};
  const float q2 = q.x * q.x + q.y * q.y + q.z * q.z;
  // Opposite normals with equal weights cancel to zero here. The negated test also catches NaN,
  // which q2 <= 1e-20f would let through.
  if (!(q2 > 1e-20f)) return 0;
  Vec3 nrm{0.0f, 0.0f, 0.0f};
  if (q2 >= 1e-12f) {
    const float inv = 1.0f / std::sqrt(q2);
    nrm = Vec3{q.x * inv, q.y * inv, q.z * inv};
  }
  const Vec3 p0 = VectorArray_get(points, tri[0]);
  const Vec3 p1 = VectorArray_get(points, tri[1]);
  const Vec3 p2 = VectorArray_get(points, tri[2]);
  const Vec3 e1{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const Vec3 e2{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
  Vec3 f{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
  const float f2 = f.x * f.x + f.y * f.y + f.z * f.z;
  if (f2 > 1e-30f) {
    if (f2 < 1e-12f) {
      f = Vec3{0.0f, 0.0f, 0.0f};
    } else {
      const float inv = 1.0f / std::sqrt(f2);
      f = Vec3{f.x * inv, f.y * inv, f.z * inv};
    }
    // The cross product's sign depends on the winding; flipping it towards the blended normal
    // makes the signed distance follow the normals instead.
    if (f.x * nrm.x + f.y * nrm.y + f.z * nrm.z < 0.0f) f = Vec3{-f.x, -f.y, -f.z};
  } else {
    // A triangle with almost no area has no usable plane, so the blended normal stands in.
    f = nrm;
  }
  *spot = Vec3{b[0] * p0.x + b[1] * p1.x + b[2] * p2.x, b[0] * p0.y + b[1] * p1.y + b[2] * p2.y,
               b[0] * p0.z + b[1] * p1.z + b[2] * p2.z};
  *normal = nrm;
  *face = f;
  return 1;
}

namespace {

// Squared distance from p to the box, 0 inside it. On an axis spanning 0 to 2, v = 5 clamps to 2
// and adds 9.
float BoxDistance2(const Bounds& box, Vec3 p) {
  auto axis = [](float v, float lo, float hi) {
    const float c = v < lo ? lo : (v > hi ? hi : v);
    return (v - c) * (v - c);
  };
  return axis(p.x, box.min.x, box.max.x) + axis(p.y, box.min.y, box.max.y) + axis(p.z, box.min.z, box.max.z);
}

bool Overlap(const Bounds& a, const Bounds& b) {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
         a.min.z <= b.max.z && b.min.z <= a.max.z;
}

}  // namespace

// Returns 0 when the point normals of b can't be had. The early exits return 1 and leave out
// untouched, so found tells whether a point has a contact.
int BlendNormals_contacts_other(Geometry* a, Geometry* b, float d, BlendContacts* out) {
  const uint64_t n = Geometry_point_count(a);
  const uint64_t nb = Geometry_point_count(b);
  if (n == 0 || nb == 0 || Geometry_face_count(b) == 0) return 1;
  Bounds grown = Geometry_bounds(b);
  grown.min = Vec3{grown.min.x - d, grown.min.y - d, grown.min.z - d};
  grown.max = Vec3{grown.max.x + d, grown.max.y + d, grown.max.z + d};
  if (!Overlap(grown, Geometry_bounds(a))) return 1;
  if (!Geometry_ensure_triangle_bvh_corners_locked(b)) return 1;
  const Bvh* tree = Geometry_cached_bvh(b);
  const IntArray* tri = &b->tri_points;
  if (!tree || tri->count < 3) return 1;
  const Bounds box = Bvh_bounds(tree);
  const float d2 = d * d;
  // Same box test as in the main loop, so if no point passes, that loop would write nothing and
  // the normals need not be computed.
  const bool any_near = Parallel_reduce_ordered(0, n, 0, uint32_t{0}, [&](uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (BoxDistance2(box, VectorArray_get(&a->positions, i)) <= d2) return uint32_t{1};
    }
    return uint32_t{0};
  }, [](uint32_t x, uint32_t y) { return x | y; });
  if (!any_near) return 1;

  VectorArray corner_normals = MeshOps_corner_normals_default(b);
  // A set that doesn't match the corner count can't be indexed by corner, so it is dropped and
  // point normals take over.
  if (VectorArray_length(&corner_normals) != Geometry_corner_count(b)) VectorArray_free(&corner_normals);
  VectorArray point_normals;
  VectorArray_init(&point_normals);
  if (!BlendNormals_base_normals(b, &point_normals)) {
    VectorArray_free(&corner_normals);
    return 0;
  }
  const uint64_t cn = VectorArray_length(&corner_normals);
  // tc is read with the same offsets as tp, so both arrays must be equally long.
  const bool by_corner = cn > 0 && b->tri_corners.count == tri->count;
  const uint32_t* tp = reinterpret_cast<const uint32_t*>(tri->data);
  const uint32_t* tc = reinterpret_cast<const uint32_t*>(b->tri_corners.data);

  Parallel_for_from(kBlendParallelFrom, 0, n, kBlendGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const Vec3 p = VectorArray_get(&a->positions, i);
      if (BoxDistance2(box, p) > d2) continue;
      const float q[3] = {p.x, p.y, p.z};
      const ClosestHit h = Bvh_closest_point(tree, q, d);
      const float s = h.distance2;
      // The negated range test also drops NaN distances.
      if (!h.found || !(s >= 0.0f && s <= d2) || h.primitive == -1) continue;
      const uint64_t t = static_cast<uint32_t>(h.primitive);
      // The 64-bit product can't wrap, so a negative primitive, turned into a huge t by the cast,
      // fails here too.
      if (3 * t + 2 >= tri->count) continue;
      const uint32_t ids[3] = {tp[3 * t], tp[3 * t + 1], tp[3 * t + 2]};
      if (ids[0] >= nb || ids[1] >= nb || ids[2] >= nb) continue;
      Vec3 m[3];
      if (by_corner) {
        const uint32_t cs[3] = {tc[3 * t], tc[3 * t + 1], tc[3 * t + 2]};
        if (cs[0] >= cn || cs[1] >= cn || cs[2] >= cn) continue;
        for (int k = 0; k < 3; ++k) m[k] = VectorArray_get(&corner_normals, cs[k]);
      } else {
        for (int k = 0; k < 3; ++k) m[k] = VectorArray_get(&point_normals, ids[k]);
      }
      Vec3 spot, nrm, face;
      if (!BlendNormals_interpolate(&b->positions, ids, m, h.weights, &spot, &nrm, &face)) continue;
      out->distance[i] = std::sqrt(s);
      // Positive on the side the face normal points to: with spot at the origin and face (0,0,1),
      // p = (0,0,-2) has distance 2 and signed distance -2.
      out->signed_distance[i] = (p.x - spot.x) * face.x + (p.y - spot.y) * face.y + (p.z - spot.z) * face.z;
      out->tx[i] = nrm.x;
      out->ty[i] = nrm.y;
      out->tz[i] = nrm.z;
      out->source[i] = 1;
      out->found[i] = 1;
    }
  });
  VectorArray_free(&corner_normals);
  VectorArray_free(&point_normals);
  return 1;
}

}  // namespace brim
