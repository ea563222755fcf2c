// The Geometry array through a temporary instance set.
#include "instancing/geometry_array/geometry_array.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/weld/weld.h"
#include "runtime/os/os.h"

namespace brim {

namespace {
constexpr float kDefaultWeldTolerance = 0.001f;
constexpr float kPivotFloor = 1e-20f;
// Corner and face indices are 32-bit signed.
constexpr uint64_t kMostElements = 0x7FFFFFFF;
// What each copy costs at least while the merge runs: its instance record
// (position, rotation, scale, normal) and its positions, offsets and corners.
constexpr uint64_t kInstanceBytes = 4 * 3 * sizeof(float);
constexpr uint64_t kPointBytes = 3 * sizeof(float);

// Whether cx x cy x cz whole copies of g (a mesh with faces) can be held
// as one mesh: the counts within the index range and the bytes within what
// the process can hold (memory_limit; 0: no limit). Known before anything
// is built.
bool Array_fits(const Geometry* g, uint64_t cx, uint64_t cy, uint64_t cz, uint64_t memory_limit) {
  const uint64_t p = Geometry_point_count(g), f = Geometry_face_count(g), c = Geometry_corner_count(g);
  // Every copy has a face, so the product is checked before it can wrap.
  if (cx > kMostElements || cy > kMostElements / cx || cz > kMostElements / (cx * cy)) return false;
  const uint64_t copies = cx * cy * cz;
  if (p > kMostElements / copies || f > kMostElements / copies || c > kMostElements / copies) return false;
  uint64_t per_copy = kInstanceBytes + kPointBytes * p + sizeof(int32_t) * (f + c);
  if (g->has_normals && VectorArray_length(&g->normals) == p) per_copy += kPointBytes * p;
  return memory_limit == 0 || per_copy <= memory_limit / copies;
}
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
  // The defaults keep every copy, so the result's size is known here.
  if (g && Geometry_face_count(g) > 0) {
    const uint64_t cx = count_x < 1 ? 1 : uint64_t(count_x);
    const uint64_t cy = o.array.dimensions >= 2 && count_y > 0 ? uint64_t(count_y) : 1;
    const uint64_t cz = o.array.dimensions == 3 && count_z > 0 ? uint64_t(count_z) : 1;
    if (!Array_fits(g, cx, cy, cz, Os_memory_ceiling_bytes())) return 0;
  }
  return MeshOps_array_build(g, &o);
}

}  // namespace brim
