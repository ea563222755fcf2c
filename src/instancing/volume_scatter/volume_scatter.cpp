// The volume scatter: the samples of Points_volume_sample as an instance
// set with one orientation and one scale.
#include <cstring>

#include "instancing/scatter_steps/scatter_steps.h"
#include "instancing/volume_scatter/volume_scatter.h"

namespace brim {

namespace {
// Objects are drawn from a stream apart from the jitter's.
constexpr uint32_t kObjectSeedOffset = 19;
}  // namespace

void VolumeScatterOptions_init(VolumeScatterOptions* options) {
  if (!options) return;
  *options = VolumeScatterOptions{64.0f, 0, 0.0f, 1.0f, 1, 1.0f, {0.0f, 1.0f, 0.0f}, 0};
}

int Instancing_volume_scatter(const Geometry* g, const ObjectPair* objects, uint64_t object_count,
                              const VolumeScatterOptions* options, Instancing* result) {
  if (!g || !result) return 0;
  VolumeScatterOptions o;
  VolumeScatterOptions_init(&o);
  if (options) o = *options;
  const VolumeSampleOptions sample{o.density, o.regular, o.thickness_boost, o.thickness_power, o.seed, o.max_cells};
  // The destructor frees both records on every early return below. Once `moved` is set it leaves
  // `fresh` alone, because `result` then owns those arrays.
  struct Scope {
    PointsRecord work;
    Instancing fresh;
    bool moved = false;
    Scope() {
      Points_init(&work);
      Instancing_init(&fresh);
    }
    ~Scope() {
      Points_free(&work);
      if (!moved) Instancing_free(&fresh);
    }
  } s;
  // No samples is a failure too, and `result` is still untouched at this point.
  if (!Points_volume_sample(&s.work, g, &sample) || s.work.count == 0) return 0;
  const uint64_t n = s.work.count;
  if (!Instancing_resize(&s.fresh, n)) return 0;
  // One rotation serves the whole set, so it is worked out once outside the loop.
  const Vec3 rotation = Euler_from_normal(Vec3{0.0f, 1.0f, 0.0f}, Vec3{o.up[0], o.up[1], o.up[2]});
  PointsRecord& p = s.fresh.points;
  // Only positions carry over; the other columns are set in the loop, and the thickness attribute
  // stays behind in `work`.
  std::memcpy(p.positions.x.data, s.work.positions.x.data, n * sizeof(float));
  std::memcpy(p.positions.y.data, s.work.positions.y.data, n * sizeof(float));
  std::memcpy(p.positions.z.data, s.work.positions.z.data, n * sizeof(float));
  for (uint64_t i = 0; i < n; ++i) {
    VectorArray_set(&p.rotations, i, rotation);
    VectorArray_set(&p.scales, i, Vec3{o.scale, o.scale, o.scale});
    VectorArray_set(&p.normals, i, Vec3{0.0f, 1.0f, 0.0f});
    BitArray_set(&p.enabled, i, 1);
  }
  // The sum is unsigned, so it wraps instead of overflowing: seed 1 draws with 20, seed -1 with
  // 18.
  if (objects && object_count > 0 &&
      !Instancing_assign_objects(&s.fresh, objects, object_count, static_cast<uint32_t>(o.seed) + kObjectSeedOffset))
    return 0;
  // The old content goes only after the last step that can fail. The assignment hands over the
  // array pointers, so `moved` must be set before the scope ends.
  Instancing_free(result);
  *result = s.fresh;
  s.moved = true;
  return 1;
}

}  // namespace brim
