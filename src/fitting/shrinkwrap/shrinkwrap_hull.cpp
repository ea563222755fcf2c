// Hull wrap of mode 3: the target's cached convex hull, and every mesh
// point pressed onto it so that the faces it lies on stay where their
// planes put them (flat faces stay flat), held off by the offset.
#include <cmath>
#include <new>

#include "fitting/shrinkwrap/shrinkwrap.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/hull/hull.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {
namespace {

// Wraps a mesh around a target's convex hull by giving each mesh face a supporting plane of that
// hull. Shrinkwrap_target_hull supplies the hull together with its search tree, and the target
// keeps it for as long as the hash of its positions stays the same. Shrinkwrap_hull_wrap then
// makes two parallel passes: the first finds an outward axis and a plane height for each face, the
// second moves each point against the planes of the faces around it. The second pass reads results
// of several faces, so the first must be complete before it starts. Heights are measured from the
// hull's centroid.
constexpr uint64_t kGrain = 256;
constexpr float kAxisKeep2 = 1e-10f;
constexpr int kPlanePasses = 32;
constexpr float kPlaneSettled = 1e-7f;

Vec3 Centroid(const VectorArray* points) {
  const uint64_t n = VectorArray_length(points);
  double sum[3] = {0, 0, 0};
  for (uint64_t i = 0; i < n; ++i) {
    sum[0] += points->x.data[i];
    sum[1] += points->y.data[i];
    sum[2] += points->z.data[i];
  }
  if (n == 0) return Vec3{0, 0, 0};
  return Vec3{static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n), static_cast<float>(sum[2] / n)};
}

// Highest value of (h - c) . a over the hull's points, climbing the point
// graph from `start`; *start becomes the point reached.
float Support(const VectorArray* hull_points, const EdgeTopology* t, Vec3 c, Vec3 a, uint32_t* start) {
  // A linear function on a convex hull has no local maximum below the global one, so stepping to
  // the best neighbour until none improves reaches the true support point from any start.
  uint32_t v = *start;
  float best = Vec3_dot(Vec3_sub(VectorArray_get(hull_points, v), c), a);
  for (;;) {
    const uint32_t lo = static_cast<uint32_t>(t->point_neighbor_offsets.data[v]);
    const uint32_t hi = static_cast<uint32_t>(t->point_neighbor_offsets.data[v + 1]);
    uint32_t next = v;
    float next_value = best;
    for (uint32_t k = lo; k < hi; ++k) {
      const uint32_t w = static_cast<uint32_t>(t->point_neighbors.data[k]);
      const float value = Vec3_dot(Vec3_sub(VectorArray_get(hull_points, w), c), a);
      // The strict comparison lets the climb end: points of a hull face square to the axis tie,
      // and accepting equal values could walk among them forever.
      if (value > next_value) {
        next_value = value;
        next = w;
      }
    }
    if (next == v) break;
    v = next;
    best = next_value;
  }
  *start = v;
  return best;
}

}  // namespace

Geometry* Shrinkwrap_target_hull(Geometry* target, int32_t* no_memory) {
  if (no_memory) *no_memory = 0;
  if (!target) return nullptr;
  const uint64_t key = Geometry_position_hash(target);
  {
    // The lock covers the lookup but not the build that follows, so two callers may build at once;
    // the second check under the lock settles which hull is kept.
    GeometryCacheLockSlot* lock = Geometry_lock_caches(target);
    Geometry* current = target->hull && target->hull_position_key == key ? target->hull : nullptr;
    Geometry_unlock_caches(lock);
    if (current) return current;
  }
  void* block = Heap_alloc(sizeof(Geometry));
  if (!block) {
    if (no_memory) *no_memory = 1;
    return nullptr;
  }
  Geometry* built = new (block) Geometry;
  HullStatus status = kHullBuilt;
  const int made = ConvexHull_to_geometry(&target->positions, 0, built, &status);
  if (!made || !Geometry_ensure_triangle_bvh_locked(built) || !Geometry_cached_bvh(built) ||
      !Bvh_has_wide_nodes(Geometry_cached_bvh(built))) {
    // The hull was built, so only memory can have failed its tree (which is
    // always made with its 8-wide layer).
    if (no_memory && (status == kHullOutOfMemory || made)) *no_memory = 1;
    Geometry_destroy(built);
    return nullptr;
  }
  GeometryCacheLockSlot* lock = Geometry_lock_caches(target);
  Geometry* result = built;
  Geometry* stale = nullptr;
  if (target->hull && target->hull_position_key == key) {
    result = target->hull;  // another caller installed a current hull meanwhile
    stale = built;
  } else {
    stale = target->hull;
    target->hull = built;
    target->hull_position_key = key;
  }
  Geometry_unlock_caches(lock);
  Geometry_destroy(stale);
  return result;
}

int32_t Shrinkwrap_hull_wrap(Geometry* mesh, Geometry* hull, const VectorArray* start, float offset) {
  const Bvh* tree = Geometry_cached_bvh(hull);
  // Without a tree there is nothing to wrap onto: the mesh stays as it is and the call counts as
  // done. A result of 0 is reported by the caller as memory running out.
  if (!tree || Bvh_is_empty(tree)) return 1;
  const Vec3 c = Centroid(&hull->positions);
  EdgeTopology* ht = Geometry_edge_topology(hull);
  EdgeTopology* mt = Geometry_edge_topology(mesh);
  if (!ht || !mt || !EdgeTopology_vertex_neighbors(ht)) return 0;
  const uint64_t faces = Geometry_face_count(mesh);
  const uint64_t points = Geometry_point_count(mesh);
  VectorArray axis;
  VectorArray_init(&axis);
  FloatArray support{};
  if (!VectorArray_zeros(&axis, faces) || !FloatArray_zeros(&support, faces)) {
    VectorArray_free(&axis);
    PodArray_free(AsPod(&support));
    return 0;
  }
  const float lift = offset > 0 ? offset : 0.0f;
  const int32_t* off = mesh->face_offsets.data;
  const int32_t* corners = mesh->corner_points.data;
  Parallel_for(0, faces, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Each climb starts where the last face of the chunk ended, which saves steps when consecutive
    // faces look the same way.
    uint32_t from = 0;
    for (uint64_t f = lo; f < hi; ++f) {
      const int32_t b = off[f], e = off[f + 1];
      Vec3 n{0, 0, 0}, s{0, 0, 0};
      for (int32_t k = b; k < e; ++k) {
        const Vec3 p = Vec3_sub(VectorArray_get(start, corners[k]), c);
        const Vec3 q = Vec3_sub(VectorArray_get(start, corners[k + 1 < e ? k + 1 : b]), c);
        // The cross products of successive corners add up to twice the polygon's area vector, so a
        // face of any corner count gets a single axis.
        n = Vec3_add(n, Vec3_cross(p, q));
        s = Vec3_add(s, p);
      }
      // s leads from the centroid towards the face, so this turns the axis outward whatever the
      // winding.
      if (Vec3_dot(s, n) < 0) n = Vec3_scale(n, -1.0f);
      Vec3 a = Vec3_normalized(n);
      // A face without area has no usable normal; the direction from the centroid to its corners
      // takes its place.
      if (Vec3_length_sq(a) < 0.5f) a = Vec3_normalized(s);
      VectorArray_set(&axis, f, a);
      support.data[f] = Support(&hull->positions, ht, c, a, &from) + lift;
    }
  });
  Parallel_for(0, points, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t* pf = nullptr;
      uint32_t nf = 0;
      if (!EdgeTopology_vertex_faces(mt, static_cast<uint32_t>(i), &pf, &nf) || nf == 0) continue;
      const Vec3 p = VectorArray_get(start, i);
      const float q[3] = {p.x, p.y, p.z};
      const ClosestHit hit = Bvh_closest_point(tree, q, -1.0f);
      if (!hit.found) continue;
      const Vec3 n = Vec3_normalized(Vec3{hit.direction[0], hit.direction[1], hit.direction[2]});
      Vec3 kept[3];
      int count = 0;
      for (uint32_t k = 0; k < nf && count < 3; ++k) {
        Vec3 r = VectorArray_get(&axis, pf[k]);
        for (int j = 0; j < count; ++j) r = Vec3_sub(r, Vec3_scale(kept[j], Vec3_dot(r, kept[j])));
        // Only axes that add a new direction are kept. Coplanar faces leave one, a box edge two, a
        // box corner three, and with three the point has no free direction left.
        if (Vec3_length_sq(r) > kAxisKeep2) kept[count++] = Vec3_normalized(r);
      }
      Vec3 P = Vec3_add(Vec3_sub(Vec3{hit.point[0], hit.point[1], hit.point[2]}, c), Vec3_scale(n, lift));
      Vec3 E = Vec3_sub(Vec3_sub(p, c), P);
      // E keeps the part of the start position that the faces leave free. With one axis z, lift 0,
      // a start of (0.3, 0.2, 2) and a hit at (0.5, 0, 0.9), both from the centroid, E becomes
      // (-0.2, 0.2, 0) and P (0.3, 0.2, 0.9); a plane at height 1 then lifts P by 0.1.
      for (int j = 0; j < count; ++j) E = Vec3_sub(E, Vec3_scale(kept[j], Vec3_dot(E, kept[j])));
      P = Vec3_add(P, E);
      for (int pass = 0; pass < kPlanePasses; ++pass) {
        float largest = 0;
        for (uint32_t k = 0; k < nf; ++k) {
          const Vec3 a = VectorArray_get(&axis, pf[k]);
          // Axes have unit length, so one push lands P on that plane. It can sink P below another
          // plane whose axis leans the other way, hence the repeated passes.
          const float push = support.data[pf[k]] - Vec3_dot(P, a);
          if (push > 0) {
            P = Vec3_add(P, Vec3_scale(a, push));
            if (push > largest) largest = push;
          }
        }
        if (largest < kPlaneSettled) break;
      }
      VectorArray_set(&mesh->positions, i, Vec3_add(P, c));
    }
  });
  VectorArray_free(&axis);
  PodArray_free(AsPod(&support));
  return 1;
}

}  // namespace brim
