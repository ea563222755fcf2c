// The shrinkwrap driver and the per-point placement of modes 0 to 2.
#include <cmath>
#include <limits>

#include "fitting/contact/contact.h"
#include "fitting/shrinkwrap/shrinkwrap.h"
#include "geometry/frame/meshops_frame.h"
#include "geometry/normals/normals.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {
namespace {

constexpr uint64_t kPointGrain = 256;
constexpr float kRayStart = 1e-5f;
constexpr float kTinyDirection2 = 1e-20f;
constexpr uint32_t kNoSeed = 0xFFFFFFFFu;

bool Finite(float v) { return std::isfinite(v); }

// Whether the target's faces give its triangle tree something to hold:
// some face of three or more corners, and no corner naming a missing point
// (the tree refuses such a mesh). Only then does a tree that cannot be had
// mean memory ran out.
bool Tree_possible(const Geometry* target) {
  const uint64_t faces = Geometry_face_count(target), points = Geometry_point_count(target);
  bool triangle = false;
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t start;
    const uint32_t count = MeshOps_face_corners(target, f, &start);
    if (count < 3) continue;
    triangle = true;
    for (uint32_t k = 0; k < count; ++k)
      if (static_cast<uint32_t>(target->corner_points.data[start + k]) >= points) return false;
  }
  return triangle;
}

// One point of modes 0 to 2: the surface point plus the offset along the
// surface normal, or nothing when no surface is in reach. The closest-point
// search starts from no seed: at a tie (a point over an edge or a corner)
// a seed would win, and the normal that moves the point would then depend
// on the point before it, which changes with the chunking.
void Project_point(Geometry* mesh, const Bvh* tree, const VectorArray* field, const float fixed[3],
                   const ShrinkwrapOptions& o, uint64_t i) {
  const float limit = o.max_distance > 0 ? o.max_distance : std::numeric_limits<float>::infinity();
  const Vec3 p = VectorArray_get(&mesh->positions, i);
  const float origin[3] = {p.x, p.y, p.z};
  Vec3 s, n;
  if (o.mode != 0) {
    Vec3 d = field ? VectorArray_get(field, i) : Vec3{fixed[0], fixed[1], fixed[2]};
    if (Vec3_length_sq(d) < kTinyDirection2) return;
    const float dir[3] = {d.x, d.y, d.z};
    RayHit hit = Bvh_cast_ray(tree, origin, dir, 1, 0, kRayStart, limit, 1, 0.0f, 0.0f);
    if (o.two_sided) {
      const float back[3] = {-d.x, -d.y, -d.z};
      const RayHit other = Bvh_cast_ray(tree, origin, back, 1, 0, kRayStart, hit.hit ? hit.distance : limit, 1, 0.0f, 0.0f);
      if (other.hit && (!hit.hit || other.distance < hit.distance)) hit = other;
    }
    if (!hit.hit) return;
    n = Vec3_normalized(Vec3{hit.normal[0], hit.normal[1], hit.normal[2]});
    s = Vec3{hit.point[0], hit.point[1], hit.point[2]};
  } else {
    const ClosestHit hit = Bvh_closest_point_hint(tree, origin, limit, kNoSeed);
    if (!hit.found) return;
    s = Vec3{hit.point[0], hit.point[1], hit.point[2]};
    n = Vec3_normalized(Vec3{hit.direction[0], hit.direction[1], hit.direction[2]});
  }
  VectorArray_set(&mesh->positions, i, Vec3_add(s, Vec3_scale(n, o.offset)));
  VectorArray_set(&mesh->normals, i, n);
}

// *placed tells whether the placement ran to its end (the refinement
// follows only then).
int32_t Place(Geometry* mesh, Geometry* target, const ShrinkwrapOptions& o, bool* placed) {
  const uint64_t n = Geometry_point_count(mesh);
  if (o.mode == 3) {
    int32_t no_memory = 0;
    if (Shrinkwrap_bands(mesh, target, &o, &no_memory)) {
      *placed = true;
      return MeshOps_recompute_vertex_normals(mesh) ? kShrinkwrapDone : kShrinkwrapNoMemory;
    }
    if (no_memory) return kShrinkwrapNoMemory;
    Geometry* hull = Shrinkwrap_target_hull(target, &no_memory);
    if (!hull) return no_memory ? kShrinkwrapNoMemory : kShrinkwrapDone;
    VectorArray start;
    VectorArray_init(&start);
    if (!VectorArray_copy(&mesh->positions, &start)) return kShrinkwrapNoMemory;
    if (!VectorArray_resize_fill(&mesh->normals, n, Vec3{0, 0, 0})) {
      VectorArray_free(&start);
      return kShrinkwrapNoMemory;
    }
    mesh->has_normals = 1;
    int32_t status = Shrinkwrap_hull_wrap(mesh, hull, &start, o.offset) ? kShrinkwrapDone : kShrinkwrapNoMemory;
    if (o.max_distance > 0) {
      for (uint64_t i = 0; i < n; ++i) {
        if (Vec3_distance(VectorArray_get(&mesh->positions, i), VectorArray_get(&start, i)) > o.max_distance) {
          for (uint64_t j = 0; j < n; ++j) VectorArray_set(&mesh->positions, j, VectorArray_get(&start, j));
          break;
        }
      }
    }
    VectorArray_free(&start);
    if (!MeshOps_recompute_vertex_normals(mesh)) status = kShrinkwrapNoMemory;
    *placed = status == kShrinkwrapDone;
    return status;
  }

  if (!Geometry_ensure_triangle_bvh_locked(target))
    return Tree_possible(target) ? kShrinkwrapNoMemory : kShrinkwrapDone;
  const Bvh* tree = Geometry_cached_bvh(target);
  if (!tree || Bvh_is_empty(tree)) return kShrinkwrapDone;
  // The cached tree is always built with its 8-wide layer, and the
  // closest-point path walks it: a tree without one ran out of memory.
  if (!Bvh_has_wide_nodes(tree)) return kShrinkwrapNoMemory;

  float fixed[3] = {o.direction[0], o.direction[1], o.direction[2]};
  VectorArray field;
  VectorArray_init(&field);
  bool use_field = false;
  if ((o.mode == 1 && o.direction_kind != 0) || o.mode == 2) {
    const int32_t kind = o.mode == 2 && o.direction_kind == 0 ? 3 : o.direction_kind;
    int32_t no_memory = 0;
    if (!Shrinkwrap_direction_field(mesh, kind, o.angle_degrees, o.direction, &field, &no_memory)) {
      VectorArray_free(&field);
      return no_memory ? kShrinkwrapNoMemory : kShrinkwrapDone;
    }
    use_field = true;
  } else if (o.mode == 1) {
    const Vec3 d = Vec3_normalized(Vec3{o.direction[0], o.direction[1], o.direction[2]});
    fixed[0] = d.x;
    fixed[1] = d.y;
    fixed[2] = d.z;
  }
  if (!VectorArray_resize_fill(&mesh->normals, n, Vec3{0, 0, 0})) {
    VectorArray_free(&field);
    return kShrinkwrapNoMemory;
  }
  const VectorArray* f = use_field ? &field : nullptr;
  Parallel_for(0, n, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) Project_point(mesh, tree, f, fixed, o, i);
  });
  mesh->has_normals = 1;
  VectorArray_free(&field);
  *placed = true;
  return kShrinkwrapDone;
}

}  // namespace

void ShrinkwrapOptions_init(ShrinkwrapOptions* o, int32_t mode, float offset, const float direction[3],
                            float max_distance) {
  if (!o) return;
  *o = ShrinkwrapOptions{};
  o->mode = mode;
  o->offset = offset;
  for (int k = 0; k < 3; ++k) o->direction[k] = direction ? direction[k] : 0.0f;
  o->max_distance = max_distance;
  o->two_sided = 1;
}

int32_t Shrinkwrap_run(Geometry* mesh, Geometry* target, const ShrinkwrapOptions* options) {
  if (!mesh || !target || !options) return kShrinkwrapDone;
  const ShrinkwrapOptions& o = *options;
  if (Geometry_point_count(mesh) == 0 || Geometry_face_count(target) == 0 || mesh == target) return kShrinkwrapDone;
  if (!Finite(o.offset) || !Finite(o.max_distance)) return kShrinkwrapDone;
  bool placed = false;
  int32_t status = Place(mesh, target, o, &placed);
  if (placed && (o.self_contact != 0 || (o.mode == 3 && o.tighten > 0)) &&
      !Shrinkwrap_refine(mesh, target, &o, 1, nullptr, nullptr, nullptr))
    status = kShrinkwrapNoMemory;
  Geometry_release_spatial_caches(mesh);
  return status;
}

int32_t Shrinkwrap_apply(Geometry* mesh, Geometry* target, int32_t mode, float offset, float dx, float dy, float dz,
                         float max_distance) {
  ShrinkwrapOptions o;
  const float d[3] = {dx, dy, dz};
  ShrinkwrapOptions_init(&o, mode, offset, d, max_distance);
  return Shrinkwrap_run(mesh, target, &o);
}

}  // namespace brim
