// Per-point cast directions of the ray modes: a frame (normal, tangent made
// perpendicular, their cross product) per point, one axis of it turned
// towards its partner axis by the angle.
#include <cmath>

#include "fitting/shrinkwrap/shrinkwrap.h"
#include "geometry/frame/meshops_frame.h"
#include "geometry/normals/normals.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Computes one cast direction per point by turning an axis of the point's frame towards a partner
// axis. Shrinkwrap_direction_field fills a constant for kind 0, otherwise gathers normals and,
// where needed, tangents, then runs either Normals_x8 or Direction_of over the points in parallel.
// Shrinkwrap_direction_scalar calls Direction_of for a single point, so both paths can be
// compared.
constexpr uint64_t kPointGrain = 256;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kParallelTangent2 = 1e-12f;
// Squared length: normals of 1e-10 or shorter give a zero direction instead of a division by
// almost nothing.
constexpr float kZeroNormal2 = 1e-20f;

// The normal's unit vector, eight points at a time; kind 3 with no turn
// needs nothing else.
void Normals_x8(const VectorArray* normals, float c, VectorArray* out, uint64_t lo, uint64_t hi) {
  // Blocks and tail use the same arithmetic, so a point's result does not depend on where its
  // chunk ends. For 256 to 300, five blocks reach 296 and the tail does four points.
  const float* nx = normals->x.data;
  const float* ny = normals->y.data;
  const float* nz = normals->z.data;
  float* ox = out->x.data;
  float* oy = out->y.data;
  float* oz = out->z.data;
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) {
    for (uint64_t l = 0; l < 8; ++l) {
      const float x = nx[i + l], y = ny[i + l], z = nz[i + l];
      const float len2 = x * x + y * y + z * z;
      const float inv = len2 > kZeroNormal2 ? 1.0f / std::sqrt(len2) : 0.0f;
      ox[i + l] = c * (x * inv);
      oy[i + l] = c * (y * inv);
      oz[i + l] = c * (z * inv);
    }
  }
  for (; i < hi; ++i) {
    const float x = nx[i], y = ny[i], z = nz[i];
    const float len2 = x * x + y * y + z * z;
    const float inv = len2 > kZeroNormal2 ? 1.0f / std::sqrt(len2) : 0.0f;
    ox[i] = c * (x * inv);
    oy[i] = c * (y * inv);
    oz[i] = c * (z * inv);
  }
}

Vec3 Direction_of(Vec3 normal, const VectorArray* tangents, uint64_t i, int32_t kind, float c, float s) {
  const Vec3 n = Vec3_normalized(normal);
  const Vec3 t = tangents ? VectorArray_get(tangents, i) : Vec3{1, 0, 0};
  // Removes the part of the tangent along n. With n (0,0,1) and t (1,0,1), b is (1,0,0) and q is
  // (0,1,0); kind 1 turned by 30 degrees then gives about (0.866, 0, 0.5).
  Vec3 b = Vec3_sub(t, Vec3_scale(n, Vec3_dot(n, t)));
  if (Vec3_length_sq(b) < kParallelTangent2) {
    // A tangent parallel to n leaves nothing, so an axis well away from n supplies a perpendicular
    // instead.
    const Vec3 a = std::fabs(n.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
    b = Vec3_cross(a, n);
  }
  b = Vec3_normalized(b);
  const Vec3 q = Vec3_cross(n, b);
  Vec3 base, partner;
  if (kind == 1) {
    base = b;
    partner = n;
  } else if (kind == 2) {
    base = q;
    partner = n;
  } else {
    base = n;
    partner = q;
  }
  return Vec3_normalized(Vec3_add(Vec3_scale(base, c), Vec3_scale(partner, s)));
}

}  // namespace

int32_t Shrinkwrap_direction_field(const Geometry* mesh, int32_t kind, float angle_degrees, const float direction[3],
                                   VectorArray* out, int32_t* no_memory) {
  if (no_memory) *no_memory = 0;
  if (!mesh || !out || kind < 0 || kind > 3 || !std::isfinite(angle_degrees)) return 0;
  const uint64_t n = Geometry_point_count(mesh);
  if (kind == 0) {
    if (!direction || !std::isfinite(direction[0]) || !std::isfinite(direction[1]) || !std::isfinite(direction[2]))
      return 0;
    const Vec3 d = Vec3_normalized(Vec3{direction[0], direction[1], direction[2]});
    if (!VectorArray_fill(out, n, d)) {
      if (no_memory) *no_memory = 1;
      return 0;
    }
    return 1;
  }
  VectorArray computed;
  VectorArray_init(&computed);
  // Stored normals are used only when there is one per point; otherwise computed holds fresh ones.
  // The pointer below borrows from either, so computed must outlive the passes.
  const bool own = mesh->has_normals && VectorArray_length(&mesh->normals) == n;
  if (!own) computed = MeshOps_vertex_normals(mesh);
  const VectorArray* normals = own ? &mesh->normals : &computed;
  const bool need_tangents = !(kind == 3 && angle_degrees == 0.0f);
  VectorArray tangents;
  VectorArray_init(&tangents);
  if (need_tangents) tangents = MeshOps_vertex_tangents(mesh);
  int32_t ok = VectorArray_length(normals) == n && (!need_tangents || VectorArray_length(&tangents) == n);
  // Sizes out before the parallel passes, which then only write existing entries.
  if (ok && !VectorArray_zeros(out, n)) ok = 0;
  if (!ok) {
    // The counts only disagree on a failed allocation: the mesh has points.
    if (no_memory && n != 0) *no_memory = 1;
    VectorArray_free(&computed);
    VectorArray_free(&tangents);
    return 0;
  }
  const float radians = angle_degrees * kDegreesToRadians;
  const float c = std::cos(radians), s = std::sin(radians);
  // Without a turn the partner axis has weight zero, so the frame need not be built.
  if (kind == 3 && s == 0.0f) {
    Parallel_for(0, n, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) { Normals_x8(normals, c, out, lo, hi); });
  } else {
    const VectorArray* t = need_tangents ? &tangents : nullptr;
    Parallel_for(0, n, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) VectorArray_set(out, i, Direction_of(VectorArray_get(normals, i), t, i, kind, c, s));
    });
  }
  VectorArray_free(&computed);
  VectorArray_free(&tangents);
  return 1;
}

// The scalar form of one point's direction, for the vector path's check.
Vec3 Shrinkwrap_direction_scalar(Vec3 normal, Vec3 tangent, int32_t kind, float angle_degrees) {
  // Direction_of reads tangents from an array by index, hence the array of one entry.
  VectorArray t;
  VectorArray_init(&t);
  VectorArray_push(&t, tangent);
  const float radians = angle_degrees * kDegreesToRadians;
  const Vec3 d = Direction_of(normal, &t, 0, kind, std::cos(radians), std::sin(radians));
  VectorArray_free(&t);
  return d;
}

}  // namespace brim
