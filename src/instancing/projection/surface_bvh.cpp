// The per-call triangle tree and the posed-box helpers of the contact
// operations.
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/projection/projection.h"
#include "spatial/bvh/bvh.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {
// The polygon triangulator, as every surface query of the area uses it.
constexpr uint32_t kSurfaceTriangulation = 2;
const Bounds kUnitCube{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
}  // namespace

int Instancing_build_surface_bvh(const Geometry* geometry, Bvh* bvh) {
  if (!geometry || !bvh) return 0;
  // Callers hand over a Bvh they have only declared, so it is initialised here, once both
  // arguments are known to be non-null.
  Bvh_init(bvh);
  BvhBuildOptions options;
  BvhBuildOptions_init(&options);
  Geometry_build_triangle_bvh(geometry, bvh, &options, kSurfaceTriangulation);
  return 1;
}

Bounds Instancing_object_box(const Instancing* inst, uint64_t i, const Bounds* table, uint64_t table_count) {
  if (!table || i >= inst->source_index.count) return kUnitCube;
  // The cast turns a negative source index into a huge one, so the single comparison below sends
  // it to the unit cube too.
  const uint32_t s = static_cast<uint32_t>(inst->source_index.data[i]);
  return s < table_count ? table[s] : kUnitCube;
}

Bounds Instancing_posed_box(const Bounds& local, Vec3 rotation_degrees, Vec3 scale) {
  Mat4 T;
  // The translation stays zero so that callers can add the instance's position along their axis
  // themselves.
  Transform_from_trs(&T, Vec3{0.0f, 0.0f, 0.0f}, Vec3_scale(rotation_degrees, kDegToRad), scale);
  const Bounds b = Bounds_transform(local, T);
  return Bounds_is_valid(b) ? b : Bounds{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
}

float Bounds_support_low(const Bounds& b, Vec3 a) {
  // Each axis takes the corner that makes its own term smallest, so no loop over eight corners is
  // needed. For a = (0.6, -0.8, 0) and the unit cube this is 0.6 * -0.5 + -0.8 * 0.5 = -0.7; the
  // high support mirrors it with 0.7.
  return a.x * (a.x >= 0.0f ? b.min.x : b.max.x) + a.y * (a.y >= 0.0f ? b.min.y : b.max.y) +
         a.z * (a.z >= 0.0f ? b.min.z : b.max.z);
}

float Bounds_support_high(const Bounds& b, Vec3 a) {
  return a.x * (a.x >= 0.0f ? b.max.x : b.min.x) + a.y * (a.y >= 0.0f ? b.max.y : b.min.y) +
         a.z * (a.z >= 0.0f ? b.max.z : b.min.z);
}

}  // namespace brim
