// The Geometry array through a temporary instance set.
#include "instancing/geometry_array/geometry_array.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/weld/weld.h"

namespace brim {

namespace {
constexpr float kDefaultWeldTolerance = 0.001f;
constexpr float kPivotFloor = 1e-20f;
}  // namespace

void GeometryArrayOptions_init(GeometryArrayOptions* o) {
  if (!o) return;
  *o = GeometryArrayOptions{};
  Instancing_array_options_init(&o->array);
  o->array.seed = 0;
  o->weld_tolerance = kDefaultWeldTolerance;
}

int MeshOps_array_build(Geometry* g, const GeometryArrayOptions* options) {
  if (!g || !options || Geometry_point_count(g) == 0 || Geometry_face_count(g) == 0) return 1;
  Vec3 pivot{0, 0, 0};
  if (options->pivot_mode == 1) {
    const Bounds b = Geometry_bounds(g);
    pivot = Vec3_scale(Vec3_add(b.min, b.max), 0.5f);
  } else if (options->pivot_mode != 0) {
    pivot = options->pivot_point;
  }
  const bool shifted = Vec3_length_sq(pivot) > kPivotFloor;
  Geometry moved;
  Geometry_init(&moved);
  struct Cleanup {
    Geometry* g;
    Instancing inst;
    ~Cleanup() {
      Geometry_free(g);
      Instancing_free(&inst);
    }
  } scope{&moved, {}};
  Instancing_init(&scope.inst);
  Geometry* source = g;
  if (shifted) {
    if (!Geometry_copy(g, &moved) || Geometry_point_count(&moved) != Geometry_point_count(g)) return 0;
    for (uint64_t i = 0; i < Geometry_point_count(&moved); ++i)
      VectorArray_set(&moved.positions, i, Vec3_sub(VectorArray_get(&moved.positions, i), pivot));
    Geometry_release_spatial_caches(&moved);
    source = &moved;
  }
  const ObjectPair object{nullptr, source};
  if (!Instancing_array_into(&object, 1, &options->array, &scope.inst)) return 0;
  if (shifted) {
    PointsRecord& p = scope.inst.points;
    for (uint64_t i = 0; i < p.count; ++i)
      VectorArray_set(&p.positions, i, Vec3_add(VectorArray_get(&p.positions, i), pivot));
    Instancing_touch(&scope.inst);
  }
  Geometry merged;
  Geometry_init(&merged);
  if (!Instancing_to_geometry(&scope.inst, &merged)) {
    Geometry_free(&merged);
    return 0;
  }
  Geometry_move(g, &merged);
  Geometry_free(&merged);
  if (options->weld) Weld_merge_vertices(g, options->weld_tolerance < 0.0f ? 0.0f : options->weld_tolerance, 0, nullptr);
  return 1;
}

int MeshOps_array(Geometry* g, int32_t count_x, int32_t count_y, int32_t count_z, Vec3 spacing, Vec3 rotation_step,
                  Vec3 scale_step, int32_t center, Vec3 jitter, int32_t seed) {
  GeometryArrayOptions o;
  GeometryArrayOptions_init(&o);
  o.array.count_x = count_x;
  o.array.count_y = count_y;
  o.array.count_z = count_z;
  o.array.dimensions = count_z >= 2 ? 3 : count_y >= 2 ? 2 : 1;
  o.array.spacing = spacing;
  o.array.rotation_step = rotation_step;
  o.array.scale_step = scale_step;
  o.array.center = center;
  o.array.position_jitter = jitter;
  o.array.seed = static_cast<uint32_t>(seed);
  return MeshOps_array_build(g, &o);
}

}  // namespace brim
